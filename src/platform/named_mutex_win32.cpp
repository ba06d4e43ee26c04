#include "platform/named_mutex.hpp"

#include "core/windows_api_win32.hpp"

#include <memory>
#include <optional>

#include "platform/win32_support.hpp"

namespace telvo::platform {
namespace {

// A mutex this thread owns: released, then closed, when the guard's last copy goes.
struct OwnedMutex {
  win32::UniqueHandle handle;
  ~OwnedMutex() { ::ReleaseMutex(handle.get()); }
};

std::shared_ptr<void> owned(win32::UniqueHandle mutex) {
  auto held = std::make_shared<OwnedMutex>();
  held->handle = std::move(mutex);
  return held;
}

Result<win32::UniqueHandle, OsError> open_mutex(std::string_view name) {
  // Created when missing, opened otherwise; never owned at creation (the wait takes it).
  const std::optional<std::wstring> wide_name = win32::utf8_to_utf16(name);
  if (!wide_name) return unexpected(win32::invalid_unicode_error("the mutex name"));
  win32::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, wide_name->c_str()));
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
  return NamedMutexGuard(owned(std::move(mutex)));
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
  return std::optional<NamedMutexGuard>(NamedMutexGuard(owned(std::move(mutex))));
}

}  // namespace telvo::platform
