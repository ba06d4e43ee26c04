// Free disk space available to this process on the file system of a folder, and the file
// system's total size. Windows: GetDiskFreeSpaceExW's caller-available and total bytes
// (DiskFreeSpace); Linux stand-in: statvfs's f_bavail * f_frsize and f_blocks * f_frsize
// (StatvfsFreeSpace). An interface so that tests can answer any figure.
//
// Implementations are stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/result.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform {

class FreeSpace {
 public:
  virtual ~FreeSpace() = default;
  virtual Result<std::uint64_t, OsError> available_bytes(const std::filesystem::path& folder) const = 0;
  // "Not supported" (ENOSYS, ERROR_NOT_SUPPORTED on Windows) unless the implementation knows it.
  virtual Result<std::uint64_t, OsError> total_bytes(const std::filesystem::path& folder) const;
};

class StatvfsFreeSpace final : public FreeSpace {
 public:
  Result<std::uint64_t, OsError> available_bytes(const std::filesystem::path& folder) const override;
  Result<std::uint64_t, OsError> total_bytes(const std::filesystem::path& folder) const override;
};

class DiskFreeSpace final : public FreeSpace {
 public:
  Result<std::uint64_t, OsError> available_bytes(const std::filesystem::path& folder) const override;
  Result<std::uint64_t, OsError> total_bytes(const std::filesystem::path& folder) const override;
};

// This system's implementation: DiskFreeSpace on Windows, StatvfsFreeSpace on Linux.
std::shared_ptr<const FreeSpace> system_free_space();

}  // namespace telvo::platform
