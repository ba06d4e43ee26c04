#include "support/system_limits.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "support/not_utf8_path.hpp"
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

bool can_make_names_not_utf8() {
  static const bool can = [] {
    TempDir dir;
    const auto name = dir.path() / path_not_utf8("name");
    std::error_code ec;
    // Checked by looking: a refused name makes nothing.
    { std::ofstream(name, std::ios::binary) << "x"; }
    return std::filesystem::is_regular_file(name, ec);
  }();
  return can;
}

std::string special_file_unavailable(SpecialFile kind) {
  const auto& kinds = all_special_files();
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
    return "this system has no " + special_file_name(kind);
  }
  if (kind == SpecialFile::DeviceLink && !can_make_symlinks()) {
    return kNoSymlinksReason;
  }
  return {};
}

bool CasesNotRun::can_run(const std::string& name, Plant plants) {
  std::string why;
  switch (plants) {
    case Plant::nothing: break;
    case Plant::link:
      if (!can_make_symlinks()) why = kNoSymlinksReason;
      break;
    case Plant::fifo: why = special_file_unavailable(SpecialFile::Fifo); break;
    case Plant::socket: why = special_file_unavailable(SpecialFile::Socket); break;
  }
  if (why.empty()) return true;
  text_ += (text_.empty() ? "" : "; ") + name + " (" + why + ")";
  return false;
}

std::vector<SpecialFile> CasesNotRun::special_files() {
  const std::vector<SpecialFile>& kinds = all_special_files();
  if (std::find(kinds.begin(), kinds.end(), SpecialFile::DeviceLink) == kinds.end()) {
    (void)can_run(special_file_name(SpecialFile::DeviceLink), Plant::link);
  }
  return kinds;
}

}  // namespace telvo::testing
