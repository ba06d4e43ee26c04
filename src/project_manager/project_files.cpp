#include "project_manager/project_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/encoding.hpp"
#include "core/fs.hpp"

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

namespace {

Result<std::uint64_t, IoError> copy_contents(int in, int out) {
  std::uint64_t total = 0;
  bool plain = false;  // copy_file_range refused: fall back to read and write
  while (!plain) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (total == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                         errno == EOPNOTSUPP || errno == EBADF)) {
        plain = true;
        break;
      }
      return unexpected(last_error());
    }
    if (n == 0) return total;
    total += static_cast<std::uint64_t>(n);
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_error());
    }
    if (n == 0) return total;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const ssize_t w = ::write(out, chunk.data(), chunk.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        return unexpected(last_error());
      }
      chunk.remove_prefix(static_cast<std::size_t>(w));
    }
    total += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

Result<std::uint64_t, IoError> copy_file_preserving(const std::filesystem::path& source,
                                                    const std::filesystem::path& target) {
  auto opened = core::open_regular_file(source, core::LinkPolicy::Refuse);
  if (!opened) {
    if (opened.error().kind == IoErrc::Os && opened.error().os_code == ELOOP) {
      return unexpected(IoError::of(IoErrc::NotRegular, "source is a link: " + source.string()));
    }
    return unexpected(std::move(opened).error());
  }
  Fd in(*opened);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return unexpected(last_error());
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                st.st_mode & 07777));
  if (out.get() < 0) return unexpected(last_error());
  TELVO_TRY(std::uint64_t copied, copy_contents(in.get(), out.get()));
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return unexpected(last_error());
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return unexpected(last_error());
  return copied;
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

std::optional<std::string_view> editor_version_value(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty()) {
    const std::size_t cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("m_EditorVersion:")) continue;
    std::string_view value = line.substr(16);
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    return value;
  }
  return std::nullopt;
}

}  // namespace telvo::project_manager
