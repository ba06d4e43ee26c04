#include "project_manager/project_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/encoding.hpp"

namespace telvo::project_manager {

using core::IoErrc;
using core::IoError;

namespace {

IoError last_error() { return IoError::from_errno(errno); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string, IoError> read_regular_file(const std::filesystem::path& path,
                                               std::uint64_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return unexpected(IoError::of(IoErrc::InvalidData, "not a regular file: " + path.string()));
  }
  auto too_large = [&] {
    return unexpected(IoError::of(IoErrc::TooLarge, "file " + path.string() + " is larger than " +
                                                        std::to_string(max_bytes) + " bytes"));
  };
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_error());
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::uint64_t>(n) > max_bytes) return too_large();
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Result<void, IoError> write_whole_file(const std::filesystem::path& path,
                                       std::string_view contents) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               0666));
  if (fd.get() < 0) return unexpected(last_error());
  while (!contents.empty()) {
    const ssize_t n = ::write(fd.get(), contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_error());
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<struct stat, IoError> stat_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return unexpected(last_error());
  return st;
}

Result<struct stat, IoError> stat_nofollow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return unexpected(last_error());
  return st;
}

std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string path_text(const std::filesystem::path& path) { return core::utf8_lossy(path.native()); }

}  // namespace telvo::project_manager
