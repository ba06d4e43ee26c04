// Free disk space available to this process on the file system of a folder (the stand-in for
// GetDiskFreeSpaceExW's caller-available bytes): statvfs's f_bavail * f_frsize. An interface so
// that tests can answer any figure.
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
};

class StatvfsFreeSpace final : public FreeSpace {
 public:
  Result<std::uint64_t, OsError> available_bytes(const std::filesystem::path& folder) const override;
};

}  // namespace telvo::platform
