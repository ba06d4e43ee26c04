// IoError on Windows: Windows error codes classified by the errno values the callers of the file
// layer test (ENOENT, EEXIST, ELOOP...) and shown with the system's text and code; errno values of
// the C runtime with its text.
#include "core/windows_api_win32.hpp"

#include <cerrno>
#include <cstring>

#include "core/file_layer_detail.hpp"
#include "core/io_error.hpp"
#include "core/utf16.hpp"
#include "core/file_win32.hpp"

namespace telvo::core {

IoError IoError::from_errno(int code) {
  char buffer[256] = {};
  ::strerror_s(buffer, sizeof buffer, code);
  return IoError{IoErrc::Os, code, buffer, code};
}

int win32::errno_of_windows_error(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return EACCES;
    case ERROR_PRIVILEGE_NOT_HELD:
      return EPERM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_FUNCTION:
      return ENOSYS;
    case ERROR_NOT_SUPPORTED:
      return EOPNOTSUPP;
    case ERROR_NO_UNICODE_TRANSLATION:
      return EILSEQ;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_NOT_A_REPARSE_POINT:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    default:
      return EIO;
  }
}

std::string win32::windows_error_text(unsigned long code, void* module) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = utf8_from_utf16_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
    // The system's texts end with a full stop and a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}

IoError win32::io_error_of_windows_error(unsigned long code) {
  return IoError{IoErrc::Os, errno_of_windows_error(code), windows_error_text(code), static_cast<int>(code)};
}

IoError win32::last_io_error() { return io_error_of_windows_error(::GetLastError()); }

IoError detail::io_error_of_system_code(int code) {
  return win32::io_error_of_windows_error(static_cast<unsigned long>(code));
}

}  // namespace telvo::core
