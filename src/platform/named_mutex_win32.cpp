#include "platform/named_mutex.hpp"

#include <windows.h>

#include "platform/win32_support.hpp"

namespace telvo::platform {
namespace {

// Releases the mutex the calling thread owns and closes the handle.
void release_mutex(void* mutex) {
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
}

Result<win32::UniqueHandle, OsError> open_mutex(std::string_view name) {
  // Created when missing, opened otherwise; never owned at creation (the wait takes it).
  win32::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, win32::wide(name).c_str()));
  if (!mutex.valid()) return unexpected(OsError::last());
  return mutex;
}

}  // namespace

std::filesystem::path NamedMutexGuard::default_folder() { return {}; }

Result<NamedMutexGuard, OsError> NamedMutexGuard::acquire(std::string_view name, std::filesystem::path) {
  TELVO_TRY(win32::UniqueHandle mutex, open_mutex(name));
  // An abandoned mutex is owned by this thread now, as a released one would be.
  const DWORD waited = ::WaitForSingleObject(mutex.get(), INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return unexpected(OsError::last());
  return NamedMutexGuard(std::shared_ptr<void>(mutex.release(), release_mutex));
}

Result<std::optional<NamedMutexGuard>, OsError> NamedMutexGuard::try_acquire(std::string_view name,
                                                                             std::filesystem::path) {
  TELVO_TRY(win32::UniqueHandle mutex, open_mutex(name));
  const DWORD waited = ::WaitForSingleObject(mutex.get(), 0);
  if (waited == WAIT_TIMEOUT) return std::optional<NamedMutexGuard>();
  if (waited == WAIT_ABANDONED) {
    ::ReleaseMutex(mutex.get());
    return std::optional<NamedMutexGuard>();
  }
  if (waited != WAIT_OBJECT_0) return unexpected(OsError::last());
  return std::optional<NamedMutexGuard>(NamedMutexGuard(std::shared_ptr<void>(mutex.release(), release_mutex)));
}

}  // namespace telvo::platform
