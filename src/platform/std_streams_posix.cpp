#include "platform/std_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace telvo::platform {

void set_std_streams_binary() {}

bool stdin_available() { return !(::fcntl(kStdinFd, F_GETFD) == -1 && errno == EBADF); }

Result<std::size_t, OsError> read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return unexpected(OsError::last());
  }
}

Result<void, OsError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(OsError::last());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void close_fd(int fd) { ::close(fd); }

}  // namespace telvo::platform
