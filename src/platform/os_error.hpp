// The error of an operating-system call: its code and text, "{text} (os error {n})", the same form
// as core::IoError. On Linux the code is the errno value and the text strerror's; on Windows the
// code is GetLastError's and the text the system's message for it.
//
// Plain data; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/io_error.hpp"

namespace telvo::platform {

struct OsError {
  int code = 0;
  std::string message;

  // The error of the calling thread's last failed call (errno; GetLastError on Windows).
  static OsError last();
  static OsError from_code(int code);
  const std::string& to_string() const { return message; }

  // The message without the " (os error {n})" of from_code.
  std::string_view text() const {
    const std::string number = " (os error " + std::to_string(code) + ")";
    std::string_view text = message;
    if (text.ends_with(number)) text.remove_suffix(number.size());
    return text;
  }
};

// The same failure as a core::IoError, classified by its errno value (os_code): a Windows code is
// mapped to its errno value (core/file_win32.hpp); the text and the code it shows stay the
// system's own.
core::IoError io_error_of(const OsError& error);

}  // namespace telvo::platform
