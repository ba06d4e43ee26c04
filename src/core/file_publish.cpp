#include "core/file_publish.hpp"

#include <algorithm>
#include <utility>

#include "core/file.hpp"
#include "core/file_layer_detail.hpp"
#include "core/fs.hpp"

namespace telvo::core {

namespace fs = std::filesystem;
using detail::folder_of;

namespace {

// Writes `contents` flushed to `temporary` in `folder` (made when missing) and moves it on with
// `place`; when that fails, the temporary goes and the failure is answered.
template <typename Place>
Result<void, IoError> write_and_place(const fs::path& folder, const fs::path& temporary, std::string_view contents,
                                      Place place) {
  TELVO_TRY_VOID(ensure_directories_flushed(folder));
  TELVO_TRY_VOID(write_new_file_flushed(temporary, contents));
  if (auto placed = place(); !placed) {
    (void)remove_file(temporary);
    return placed;
  }
  return {};
}

}  // namespace

Result<PublishedFile, IoError> create_file_once(const fs::path& temporary, const fs::path& target,
                                                std::string_view contents) {
  const fs::path folder = folder_of(target);
  TELVO_TRY_VOID(write_and_place(folder, temporary, contents, [&] { return link_new_name(temporary, target); }));
  PublishedFile published{target, std::nullopt};
  if (auto removed = remove_file(temporary); !removed) published.temporary_left = std::move(removed).error();
  TELVO_TRY_VOID(sync_directory(folder));
  return published;
}

std::vector<Result<PublishedFile, IoError>> create_files_once(const fs::path& folder,
                                                              std::span<const NewFileOnce> files) {
  if (files.empty()) return {};
  std::vector<std::optional<IoError>> failures(files.size());
  std::vector<std::optional<IoError>> leftovers(files.size());
  auto fail_all = [&failures](const IoError& error) {
    for (std::optional<IoError>& failure : failures) {
      if (!failure) failure = error;
    }
  };
  if (auto made = ensure_directories_flushed(folder); !made) {
    fail_all(made.error());
  } else {
    // Written in slices, so that a large group holds a bounded number of descriptors.
    constexpr std::size_t kSlice = 64;
    for (std::size_t begin = 0; begin < files.size(); begin += kSlice) {
      const std::size_t end = std::min(files.size(), begin + kSlice);
      std::vector<File> opened(end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        auto created = open_new_file(files[i].temporary);
        if (!created) {
          failures[i] = std::move(created).error();
          continue;
        }
        File& file = opened[i - begin];
        file = std::move(created).value();
        if (auto written = file.write_all(files[i].contents); !written) {
          failures[i] = std::move(written).error();
          (void)file.close();
          (void)remove_file(files[i].temporary);
          continue;
        }
        file.start_writeback();
      }
      for (std::size_t i = begin; i < end; ++i) {
        File& file = opened[i - begin];
        if (!file.is_open()) continue;
        auto flushed = file.sync();
        auto closed = file.close();
        if (!flushed || !closed) {
          failures[i] = !flushed ? std::move(flushed).error() : std::move(closed).error();
          (void)remove_file(files[i].temporary);
        }
      }
    }
    bool linked_any = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (failures[i]) continue;
      if (auto linked = link_new_name(files[i].temporary, files[i].target); !linked) {
        (void)remove_file(files[i].temporary);
        failures[i] = std::move(linked).error();
        continue;
      }
      linked_any = true;
      if (auto removed = remove_file(files[i].temporary); !removed) leftovers[i] = std::move(removed).error();
    }
    if (linked_any) {
      if (auto synced = sync_directory(folder); !synced) fail_all(synced.error());
    }
  }
  std::vector<Result<PublishedFile, IoError>> outcomes;
  outcomes.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (failures[i]) {
      outcomes.emplace_back(unexpected(std::move(*failures[i])));
    } else {
      outcomes.emplace_back(PublishedFile{files[i].target, std::move(leftovers[i])});
    }
  }
  return outcomes;
}

Result<void, IoError> replace_file_through_new_temporary(const fs::path& temporary, const fs::path& target,
                                                         std::string_view contents) {
  return write_and_place(folder_of(target), temporary, contents, [&] { return replace_file(temporary, target); });
}

}  // namespace telvo::core
