#include "platform/free_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>

namespace telvo::platform {

Result<std::uint64_t, OsError> StatvfsFreeSpace::available_bytes(
    const std::filesystem::path& folder) const {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return unexpected(OsError::last());
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

Result<std::uint64_t, OsError> FreeSpace::total_bytes(const std::filesystem::path&) const {
  return unexpected(OsError::from_code(ENOSYS));
}

Result<std::uint64_t, OsError> StatvfsFreeSpace::total_bytes(const std::filesystem::path& folder) const {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return unexpected(OsError::last());
  return static_cast<std::uint64_t>(vfs.f_blocks) * static_cast<std::uint64_t>(vfs.f_frsize);
}

std::shared_ptr<const FreeSpace> system_free_space() {
  static const auto space = std::make_shared<const StatvfsFreeSpace>();
  return space;
}

}  // namespace telvo::platform
