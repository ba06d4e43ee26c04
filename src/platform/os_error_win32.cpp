#include "platform/os_error.hpp"

#include "core/windows_api_win32.hpp"

#include "core/file_win32.hpp"

namespace telvo::platform {

OsError OsError::last() { return from_code(static_cast<int>(::GetLastError())); }

OsError OsError::from_code(int code) {
  const std::string text = core::win32::windows_error_text(static_cast<unsigned long>(code));
  return OsError{code, text + " (os error " + std::to_string(code) + ")"};
}

core::IoError io_error_of(const OsError& error) {
  return core::IoError{core::IoErrc::Os, core::win32::errno_of_windows_error(static_cast<unsigned long>(error.code)),
                       std::string(error.text()), error.code};
}

}  // namespace telvo::platform
