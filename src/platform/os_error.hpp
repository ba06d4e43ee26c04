// The error of an operating-system call: the errno value and its text, "{strerror text} (os
// error {n})", the same form as core::IoError.
//
// Plain data; any thread.
#pragma once

#include <string>

namespace telvo::platform {

struct OsError {
  int code = 0;
  std::string message;

  // The error of the calling thread's current errno.
  static OsError last();
  static OsError from_code(int code);
  const std::string& to_string() const { return message; }
};

}  // namespace telvo::platform
