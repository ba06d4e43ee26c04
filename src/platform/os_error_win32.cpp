#include "platform/os_error.hpp"

#include <windows.h>

#include "platform/win32_support.hpp"

namespace telvo::platform {

OsError OsError::last() { return from_code(static_cast<int>(::GetLastError())); }

OsError OsError::from_code(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = win32::narrow(std::wstring_view(buffer, length));
    // The system's texts end with a full stop and a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  if (text.empty()) text = "system error";
  return OsError{code, text + " (os error " + std::to_string(code) + ")"};
}

}  // namespace telvo::platform
