// Free disk space available to this process on the file system of a folder (the stand-in for
// GetDiskFreeSpaceExW's caller-available bytes): statvfs's f_bavail * f_frsize; and the file
// system's total size, f_blocks * f_frsize. An interface so that tests can answer any figure.
//
// Implementations are stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform {

class FreeSpace {
 public:
  virtual ~FreeSpace() = default;
  virtual Result<std::uint64_t, OsError> available_bytes(const std::filesystem::path& folder) const = 0;
  // ENOSYS unless the implementation knows it.
  virtual Result<std::uint64_t, OsError> total_bytes(const std::filesystem::path& folder) const;
};

class StatvfsFreeSpace final : public FreeSpace {
 public:
  Result<std::uint64_t, OsError> available_bytes(const std::filesystem::path& folder) const override;
  Result<std::uint64_t, OsError> total_bytes(const std::filesystem::path& folder) const override;
};

}  // namespace telvo::platform
