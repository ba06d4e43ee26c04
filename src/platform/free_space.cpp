#include "platform/free_space.hpp"

#include <sys/statvfs.h>

namespace telvo::platform {

Result<std::uint64_t, OsError> StatvfsFreeSpace::available_bytes(
    const std::filesystem::path& folder) const {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return unexpected(OsError::last());
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

}  // namespace telvo::platform
