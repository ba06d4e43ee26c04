#include <stdexcept>

#include "support/special_files.hpp"

namespace telvo::testing {

const std::vector<SpecialFile>& all_special_files() {
  static const std::vector<SpecialFile> kinds = {SpecialFile::DeviceLink};
  return kinds;
}

void make_special_file(const std::filesystem::path& path, SpecialFile kind) {
  if (kind != SpecialFile::DeviceLink) throw std::runtime_error(special_file_name(kind) + ": none on Windows");
  std::filesystem::create_symlink(LR"(\\.\NUL)", path);
}

}  // namespace telvo::testing
