#include "platform/file_system_kind.hpp"

#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace telvo::platform {

namespace {

constexpr long kSysfsMagic = 0x62656572;
constexpr long kProcMagic = 0x9fa0;

}  // namespace

bool on_file_system_nobody_writes(const std::filesystem::path& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) == 0 && (fs.f_type == kSysfsMagic || fs.f_type == kProcMagic)) return true;
  struct statvfs vfs {};
  return ::statvfs(folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

}  // namespace telvo::platform
