// What IoError does the same way on every system; from_errno is each system's own
// (io_error_posix.cpp, io_error_win32.cpp).
#include "core/io_error.hpp"

#include <cerrno>
#include <system_error>

#include "core/file_layer_detail.hpp"

namespace telvo::core {

bool IoError::is_not_found() const {
  return (kind == IoErrc::Os && os_code == ENOENT) || kind == IoErrc::NotFound;
}

std::string IoError::to_string() const {
  if (kind == IoErrc::Os) return message + " (os error " + std::to_string(system_code) + ")";
  return message;
}

IoError IoError::from_error_code(const std::error_code& ec) {
  if (ec.category() == std::generic_category()) return IoError::from_errno(ec.value());
  if (ec.category() == std::system_category()) return detail::io_error_of_system_code(ec.value());
  return IoError::of(IoErrc::Os, ec.message());
}

}  // namespace telvo::core
