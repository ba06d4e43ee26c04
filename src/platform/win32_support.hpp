// What the Win32 implementations of the platform services share: owned handles, UTF-16 texts at
// the system boundary (the system keeps UTF-8 inside) converted strictly, and the calling thread's
// last error. Included by *_win32.cpp files only.
#pragma once

#include "core/windows_api_win32.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_handle_win32.hpp"
#include "core/utf16.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform::win32 {

// Owned handles (core/file_handle_win32.hpp).
using core::win32::FindHandle;
using core::win32::handle_of_descriptor;
using core::win32::RegistryKey;
using core::win32::UniqueHandle;

// UTF-8 to the UTF-16 of the API; none when `text` is not well-formed UTF-8 (an encoded surrogate
// among others), which no UTF-16 text would give back.
inline std::optional<std::wstring> utf8_to_utf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(units), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), units) != units) {
    return std::nullopt;
  }
  return out;
}

// UTF-16 of the API to UTF-8; none when `text` holds an unpaired surrogate (Windows takes such
// names, and no UTF-8 text names them).
inline std::optional<std::string> utf16_to_utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, out.data(), bytes, nullptr, nullptr) !=
      bytes) {
    return std::nullopt;
  }
  return out;
}

// The same with an unpaired surrogate as U+FFFD: for texts only shown or compared with known
// names, never used to name something again.
inline std::string utf16_to_utf8_lossy(std::wstring_view text) {
  return core::utf8_from_utf16_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// The error of a text that has no form in the other encoding.
inline OsError invalid_unicode_error(std::string_view what) {
  const OsError cause = OsError::from_code(ERROR_NO_UNICODE_TRANSLATION);
  return OsError{cause.code, std::string(what) + " is not valid Unicode text: " + cause.message};
}

// The error of the last failed call of this thread (GetLastError).
inline OsError last_error() { return OsError::from_code(static_cast<int>(::GetLastError())); }

}  // namespace telvo::platform::win32
