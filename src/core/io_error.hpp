// The error of a file-system operation: an operating-system error or one of the few failures that
// the checked file helpers detect themselves.
//
// An operating-system error is classified once, by its errno value (os_code), on every system:
// callers test ENOENT, EEXIST, ELOOP... whatever system reported it. Its text is the system's own:
// to_string() gives "{system text} (os error {n})" with n the code as the system reported it
// (system_code: errno on Linux; on Windows the code GetLastError gave, or the errno value of a C
// runtime failure), and the plain message for the other kinds. is_not_found() holds for ENOENT and
// for IoErrc::NotFound. Plain data.
#pragma once

#include <string>
#include <system_error>

namespace telvo::core {

enum class IoErrc {
  Os,            // os_code holds the errno value, system_code the system's own
  TooLarge,      // a file over the size limit a reader was given
  UnsafePath,    // an absolute path, a ".." component or a link where none is allowed
  NotRegular,    // a link, folder or device where a regular file was required
  SizeMismatch,  // a copy whose byte count differs from what was expected
  InvalidInput,  // an argument the operation refuses (a bad name, scope or path)
  InvalidData,   // content the operation cannot accept (a link, a corrupt document)
  AlreadyExists,
  NotFound,
  Cancelled,     // the caller's cancellation check ended the operation
};

struct IoError {
  IoErrc kind = IoErrc::Os;
  int os_code = 0;
  std::string message;
  int system_code = 0;

  static IoError from_errno(int code);
  // The error a std::error_code carries: errno values (the generic category) and the system's own
  // codes (the system category: a Windows error code on Windows) alike.
  static IoError from_error_code(const std::error_code& code);
  static IoError of(IoErrc kind, std::string message) { return IoError{kind, 0, std::move(message), 0}; }
  // The same kind and codes as `cause`, with a message of the caller's own.
  static IoError with_kind_of(const IoError& cause, std::string message) {
    return IoError{cause.kind, cause.os_code, std::move(message), cause.system_code};
  }

  bool is_not_found() const;
  std::string to_string() const;
};

}  // namespace telvo::core
