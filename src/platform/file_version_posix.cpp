#include "platform/file_version.hpp"

#include "core/encoding.hpp"

namespace telvo::platform {

Result<std::vector<std::string>, std::string> InstallFolderVersionSource::read_file_version(
    const std::filesystem::path& path) const {
  std::filesystem::path folder = path.parent_path();
  if (folder.filename() == "Editor") folder = folder.parent_path();
  const std::string name = folder.filename().string();
  if (name.empty() || name == "." || name == ".." || name == "Editor") {
    return unexpected("no version resource on " + core::utf8_lossy(path.string()) + " (no install folder)");
  }
  return std::vector<std::string>{name};
}

const FileVersionSource& system_file_version_source() {
  static const InstallFolderVersionSource source;
  return source;
}

}  // namespace telvo::platform
