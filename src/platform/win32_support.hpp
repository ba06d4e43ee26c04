// What the Win32 implementations of the platform services share: an owned handle, UTF-16 texts
// at the system boundary (the system keeps UTF-8 inside; core/utf16.hpp converts) and the calling
// thread's last error. Included by *_win32.cpp files only.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/utf16.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform::win32 {

// A kernel object handle, closed when the owner goes. Both "no handle" values of the API (null and
// INVALID_HANDLE_VALUE) count as none.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// UTF-8 to the UTF-16 of the API (ill-formed bytes as U+FFFD).
inline std::wstring wide(std::string_view text) {
  const std::u16string units = core::utf16_from_utf8(text);
  return std::wstring(units.begin(), units.end());
}

// UTF-16 of the API to UTF-8 (an unpaired surrogate as U+FFFD).
inline std::string narrow(std::wstring_view text) {
  return core::utf8_from_utf16_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// The error of the last failed call of this thread (GetLastError).
inline OsError last_error() { return OsError::from_code(static_cast<int>(::GetLastError())); }

}  // namespace telvo::platform::win32
