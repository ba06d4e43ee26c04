// Named system mutexes, the stand-in for Windows named mutexes that other programs share: a
// blocking `flock` on a lock file named after the mutex in a folder of the runtime directory
// ($XDG_RUNTIME_DIR, else the temporary folder). Only programs that follow the same convention
// are kept out. `acquire` waits without a time limit; the guard releases on destruction.
//
// A guard is owned by one object; move it between threads freely.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "core/file.hpp"
#include "core/result.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform {

class NamedMutexGuard {
 public:
  // `folder` defaults to the runtime directory's "telvo-mutexes".
  static Result<NamedMutexGuard, OsError> acquire(std::string_view name, std::filesystem::path folder = {});
  // None when another holder has it; an error when the lock file cannot be opened or locked.
  static Result<std::optional<NamedMutexGuard>, OsError> try_acquire(std::string_view name,
                                                                     std::filesystem::path folder = {});

  NamedMutexGuard(NamedMutexGuard&& other) noexcept = default;
  NamedMutexGuard& operator=(NamedMutexGuard&&) = delete;
  NamedMutexGuard(const NamedMutexGuard&) = delete;
  ~NamedMutexGuard() = default;  // closes the lock file, which releases the lock

  static std::filesystem::path default_folder();

 private:
  explicit NamedMutexGuard(core::File file) : file_(std::move(file)) {}
  core::File file_;
};

}  // namespace telvo::platform
