// The error of a file-system operation: an operating-system error (errno) or one of the few
// failures that the checked file helpers detect themselves.
//
// to_string() gives "{strerror text} (os error {n})" for operating-system errors and the plain
// message otherwise. is_not_found() holds for ENOENT and for IoErrc::NotFound. Plain data.
#pragma once

#include <string>

namespace telvo::core {

enum class IoErrc {
  Os,            // os_code holds the errno value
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

  static IoError from_errno(int code);
  static IoError of(IoErrc kind, std::string message) { return IoError{kind, 0, std::move(message)}; }
  // The same kind (and errno) as `cause`, with a message of the caller's own.
  static IoError with_kind_of(const IoError& cause, std::string message) {
    return IoError{cause.kind, cause.os_code, std::move(message)};
  }

  bool is_not_found() const;
  std::string to_string() const;
};

}  // namespace telvo::core
