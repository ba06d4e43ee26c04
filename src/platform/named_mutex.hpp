// Named system mutexes that other programs share. Windows: a named mutex (`CreateMutexW` with the
// name as given, e.g. "Local\..." or "Global\..."), waited for with `WaitForSingleObject`.
// Linux stand-in: a blocking `flock` on a lock file named after the mutex in a folder of the
// runtime directory ($XDG_RUNTIME_DIR, else the temporary folder); only programs that follow the
// same convention are kept out, and `folder` is used on Linux only. `acquire` waits without a
// time limit; the guard releases on destruction.
//
// A guard is owned by one object. A Windows mutex belongs to the thread that took it: destroy the
// guard on that thread (on Linux it may move between threads freely).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform {

class NamedMutexGuard {
 public:
  // `folder` defaults to the runtime directory's "telvo-mutexes".
  static Result<NamedMutexGuard, OsError> acquire(std::string_view name, std::filesystem::path folder = {});
  // None when another holder has it; an error when the lock file cannot be opened or locked (the
  // mutex cannot be created or opened). On Windows a mutex found abandoned (its holder ended
  // without releasing it) is released again at once and also answers none.
  static Result<std::optional<NamedMutexGuard>, OsError> try_acquire(std::string_view name,
                                                                     std::filesystem::path folder = {});

  NamedMutexGuard(NamedMutexGuard&& other) noexcept = default;
  NamedMutexGuard& operator=(NamedMutexGuard&&) = delete;
  NamedMutexGuard(const NamedMutexGuard&) = delete;
  ~NamedMutexGuard() = default;  // releases the mutex (closes the lock file)

  static std::filesystem::path default_folder();

 private:
  explicit NamedMutexGuard(std::shared_ptr<void> held) : held_(std::move(held)) {}
  std::shared_ptr<void> held_;  // the open lock file: a core::File (Linux), the mutex (Windows)
};

}  // namespace telvo::platform
