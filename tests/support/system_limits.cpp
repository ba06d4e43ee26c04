#include "support/system_limits.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "support/temp_dir.hpp"

namespace telvo::testing {

bool can_make_symlinks() {
  static const bool can = [] {
    TempDir dir;
    const auto target = dir.path() / "target";
    const auto link = dir.path() / "link";
    std::filesystem::create_directory(target);
    std::error_code ec;
    std::filesystem::create_directory_symlink(target, link, ec);
    // Checked by looking, not by the call's answer: a call that reports success and makes nothing
    // counts as none.
    return !ec && std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec));
  }();
  return can;
}

std::string special_file_unavailable(SpecialFile kind) {
  const auto& kinds = all_special_files();
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
    return "this system has no " + special_file_name(kind);
  }
  if (kind == SpecialFile::DeviceLink && !can_make_symlinks()) {
    return "this system makes no symbolic links here (Wine 8; Windows without the right)";
  }
  return {};
}

}  // namespace telvo::testing
