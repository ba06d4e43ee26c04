// A gzip-compressed tar of regular files, as a .unitypackage.
#include "support/unity_package.hpp"

#include <archive.h>
#include <archive_entry.h>

namespace telvo::testing {

void write_unity_package(const std::filesystem::path& path,
                         const std::vector<std::pair<std::string, std::string>>& files) {
  std::filesystem::create_directories(path.parent_path());
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, path.string().c_str());
  for (const auto& [name, data] : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, entry);
    if (!data.empty()) archive_write_data(a, data.data(), data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace telvo::testing
