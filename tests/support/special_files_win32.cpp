#include <stdexcept>

#include "support/special_files.hpp"
#include "support/system_limits.hpp"

namespace telvo::testing {

const std::vector<SpecialFile>& all_special_files() {
  // The link to NUL is the one kind Windows has, and only where links can be made.
  static const std::vector<SpecialFile> kinds =
      can_make_symlinks() ? std::vector<SpecialFile>{SpecialFile::DeviceLink} : std::vector<SpecialFile>{};
  return kinds;
}

void make_special_file(const std::filesystem::path& path, SpecialFile kind) {
  if (kind != SpecialFile::DeviceLink) throw std::runtime_error(special_file_name(kind) + ": none on Windows");
  std::filesystem::create_symlink(LR"(\\.\NUL)", path);
}

}  // namespace telvo::testing
