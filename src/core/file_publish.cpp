#include "core/file_publish.hpp"

#include "core/file.hpp"
#include "core/fs.hpp"

namespace telvo::core {

namespace fs = std::filesystem;

namespace {

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

Result<PublishedFile, IoError> create_file_once(const fs::path& temporary, const fs::path& target,
                                                std::string_view contents) {
  const fs::path folder = folder_of(target);
  TELVO_TRY_VOID(ensure_directories(folder));
  TELVO_TRY_VOID(write_new_file_flushed(temporary, contents));
  if (auto linked = link_new_name(temporary, target); !linked) {
    (void)remove_file(temporary);
    return unexpected(std::move(linked).error());
  }
  PublishedFile published{target, std::nullopt};
  if (auto removed = remove_file(temporary); !removed) published.temporary_left = std::move(removed).error();
  TELVO_TRY_VOID(sync_directory(folder));
  return published;
}

Result<void, IoError> replace_file_through_new_temporary(const fs::path& temporary, const fs::path& target,
                                                         std::string_view contents) {
  const fs::path folder = folder_of(target);
  TELVO_TRY_VOID(ensure_directories(folder));
  TELVO_TRY_VOID(write_new_file_flushed(temporary, contents));
  if (auto replaced = replace_file(temporary, target); !replaced) {
    (void)remove_file(temporary);
    return replaced;
  }
  return {};
}

}  // namespace telvo::core
