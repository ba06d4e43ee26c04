#include "core/hot_path.hpp"
#include "platform/std_streams.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/file_descriptor_posix.hpp"

namespace telvo::platform {

void set_std_streams_binary() {}

StdStreams claim_std_streams() {
  StdStreams present;
  bool* const there[] = {&present.input, &present.output, &present.error};
  for (int fd = kStdinFd; fd <= kStderrFd; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    *there[fd] = false;
    // The lowest free number, this one (those below it are open by now); inherited as a standard
    // stream is.
    core::posix::UniqueDescriptor null(::open("/dev/null", O_RDWR));
    if (null.get() == fd) {
      (void)null.release();  // it is the stream now
    } else if (null.valid()) {
      ::dup2(null.get(), fd);
    }
  }
  return present;
}

TELVO_HOT Result<std::size_t, OsError> read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return unexpected(OsError::last());
  }
}

TELVO_HOT Result<void, OsError> write_all(int fd, std::string_view bytes) {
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

Result<std::uint64_t, OsError> move_file_bytes(int fd, const core::File& file, std::uint64_t offset,
                                               std::uint64_t length) {
  // A piece at a time: a pipe takes as much as it has room for.
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 30;
  std::uint64_t moved = 0;
  bool pipe = true;  // until splice says the descriptor is none
  while (moved < length) {
    const auto piece = static_cast<std::size_t>(std::min(length - moved, kPiece));
    loff_t from = static_cast<loff_t>(offset + moved);
    ssize_t n = -1;
    if (pipe) {
      n = ::splice(file.descriptor(), &from, fd, nullptr, piece, SPLICE_F_MORE);
      if (n < 0 && errno == EINVAL) pipe = false;
    }
    if (!pipe) {
      off_t at = static_cast<off_t>(offset + moved);
      n = ::sendfile(fd, file.descriptor(), &at, piece);
      // Neither call takes these descriptors: the caller copies.
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) return moved;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(OsError::last());
    }
    if (n == 0) return moved;  // the end of the file
    moved += static_cast<std::uint64_t>(n);
  }
  return moved;
}

bool close_fd(int fd) { return core::posix::UniqueDescriptor(fd).close() == 0; }

}  // namespace telvo::platform
