// The error of an operating-system call: its code and text, "{text} (os error {n})", the same form
// as core::IoError. On Linux the code is the errno value and the text strerror's; on Windows the
// code is GetLastError's and the text the system's message for it.
//
// Plain data; any thread.
#pragma once

#include <string>

namespace telvo::platform {

struct OsError {
  int code = 0;
  std::string message;

  // The error of the calling thread's last failed call (errno; GetLastError on Windows).
  static OsError last();
  static OsError from_code(int code);
  const std::string& to_string() const { return message; }
};

}  // namespace telvo::platform
