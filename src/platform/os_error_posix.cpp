#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace telvo::platform {

OsError OsError::last() { return from_code(errno); }

OsError OsError::from_code(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return OsError{code, std::string(text) + " (os error " + std::to_string(code) + ")"};
}

core::IoError io_error_of(const OsError& error) {
  return core::IoError{core::IoErrc::Os, error.code, std::string(error.text()), error.code};
}

}  // namespace telvo::platform
