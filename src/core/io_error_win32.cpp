// IoError's functions in the Windows build. On Linux they live with the file layer (core/fs.cpp),
// which has no Windows implementation yet; its port takes these over.
#include "core/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace telvo::core {

IoError IoError::from_errno(int code) {
  char buffer[256] = {};
  ::strerror_s(buffer, sizeof buffer, code);
  return IoError{IoErrc::Os, code, buffer};
}

bool IoError::is_not_found() const {
  return (kind == IoErrc::Os && os_code == ENOENT) || kind == IoErrc::NotFound;
}

std::string IoError::to_string() const {
  if (kind == IoErrc::Os) return message + " (os error " + std::to_string(os_code) + ")";
  return message;
}

}  // namespace telvo::core
