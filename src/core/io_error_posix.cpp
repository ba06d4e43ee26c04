// IoError's errno text on Linux.
#include <cstring>

#include "core/io_error.hpp"

namespace telvo::core {

IoError IoError::from_errno(int code) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not be in `buffer`.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return IoError{IoErrc::Os, code, text, code};
}

}  // namespace telvo::core
