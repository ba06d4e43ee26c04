// Named system mutexes, the stand-in for Windows named mutexes that other programs share: a
// blocking `flock` on a lock file named after the mutex in a folder of the runtime directory
// ($XDG_RUNTIME_DIR, else the temporary folder). Only programs that follow the same convention
// are kept out. `acquire` waits without a time limit; the guard releases on destruction.
//
// A guard is owned by one object; move it between threads freely.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform {

class NamedMutexGuard {
 public:
  // `folder` defaults to the runtime directory's "telvo-mutexes".
  static Result<NamedMutexGuard, OsError> acquire(std::string_view name, std::filesystem::path folder = {});

  NamedMutexGuard(NamedMutexGuard&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  NamedMutexGuard& operator=(NamedMutexGuard&&) = delete;
  NamedMutexGuard(const NamedMutexGuard&) = delete;
  ~NamedMutexGuard();

  static std::filesystem::path default_folder();

 private:
  explicit NamedMutexGuard(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace telvo::platform
