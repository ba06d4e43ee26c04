#include "core/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace telvo::core {

namespace fs = std::filesystem;

IoError IoError::from_errno(int code) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not be in `buffer`.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return IoError{IoErrc::Os, code, text};
}

bool IoError::is_not_found() const {
  return (kind == IoErrc::Os && os_code == ENOENT) || kind == IoErrc::NotFound;
}

std::string IoError::to_string() const {
  if (kind == IoErrc::Os) return message + " (os error " + std::to_string(os_code) + ")";
  return message;
}

namespace {

IoError last_os_error() { return IoError::from_errno(errno); }

IoError from_error_code(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return IoError::from_errno(ec.value());
  }
  return IoError::of(IoErrc::Os, ec.message());
}

// An open file descriptor, closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now, reporting the error that close itself may give.
  Result<void, IoError> close() {
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return unexpected(last_os_error());
    return {};
  }

 private:
  int fd_;
};

Result<void, IoError> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_os_error());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, IoError> fsync_fd(int fd) {
  if (::fsync(fd) != 0) return unexpected(last_os_error());
  return {};
}

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

fs::path temporary_beside(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  const std::string name = "." + target.filename().string() + ".tmp-" +
                           std::to_string(::getpid()) + "-" + std::to_string(++counter);
  return folder_of(target) / name;
}

void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace

Result<void, IoError> sync_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return unexpected(last_os_error());
  TELVO_TRY_VOID(fsync_fd(fd.get()));
  return fd.close();
}

Result<void, IoError> sync_directory(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return unexpected(last_os_error());
  TELVO_TRY_VOID(fsync_fd(fd.get()));
  return fd.close();
}

Result<void, IoError> replace_file(const fs::path& staged, const fs::path& target) {
  if (::rename(staged.c_str(), target.c_str()) != 0) return unexpected(last_os_error());
  return sync_directory(folder_of(target));
}

Result<void, IoError> write_file_atomic(const fs::path& target, std::string_view contents) {
  fs::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = temporary_beside(target);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return unexpected(last_os_error());
  }
  if (raw < 0) return unexpected(last_os_error());
  Fd fd(raw);
  auto written = [&]() -> Result<void, IoError> {
    TELVO_TRY_VOID(write_all(fd.get(), contents));
    TELVO_TRY_VOID(fsync_fd(fd.get()));
    TELVO_TRY_VOID(fd.close());
    if (::rename(temp.c_str(), target.c_str()) != 0) return unexpected(last_os_error());
    return {};
  }();
  if (!written) {
    remove_quietly(temp);
    return written;
  }
  return sync_directory(folder_of(target));
}

Result<int, IoError> open_regular_file(const fs::path& path, LinkPolicy links) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one for ever.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (links == LinkPolicy::Refuse) flags |= O_NOFOLLOW;
  auto not_regular = [&] {
    return unexpected(IoError::of(IoErrc::NotRegular, path.string() + " is not a regular file"));
  };
  struct stat st {};
  Fd fd(::open(path.c_str(), flags));
  if (!fd.ok()) {
    // A socket cannot be opened at all (ENXIO); name it for what it is.
    const IoError error = last_os_error();
    if (error.os_code == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular();
    return unexpected(error);
  }
  if (::fstat(fd.get(), &st) != 0) return unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return not_regular();
  // Regular files ignore the flag; it is cleared so that the descriptor is an ordinary one.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status != -1) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return fd.release();
}

Result<bool, IoError> regular_file_exists(const fs::path& path, LinkPolicy links) {
  auto fd = open_regular_file(path, links);
  if (!fd) {
    if (fd.error().is_not_found()) return false;
    return unexpected(fd.error());
  }
  ::close(*fd);
  return true;
}

Result<std::string, IoError> read_file(const fs::path& path, std::uint64_t max_bytes,
                                       LinkPolicy links) {
  TELVO_TRY(int raw, open_regular_file(path, links));
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(last_os_error());
  auto too_large = [&] {
    return unexpected(IoError::of(IoErrc::TooLarge, "file " + path.string() + " is larger than " +
                                                        std::to_string(max_bytes) + " bytes"));
  };
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_os_error());
    }
    if (n == 0) break;
    // The file may grow while it is read; the cap holds for what is actually read.
    if (out.size() + static_cast<std::uint64_t>(n) > max_bytes) return too_large();
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Result<void, IoError> ensure_directories(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return unexpected(from_error_code(ec));
  return {};
}

Result<void, IoError> write_file_flushed(const fs::path& path, std::string_view contents) {
  // Non-blocking: a FIFO in its place fails at once instead of waiting for a reader.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.ok()) return unexpected(last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return unexpected(IoError::of(IoErrc::NotRegular, path.string() + " is not a regular file"));
  TELVO_TRY_VOID(write_all(fd.get(), contents));
  TELVO_TRY_VOID(fsync_fd(fd.get()));
  return fd.close();
}

Result<void, IoError> write_new_file_flushed(const fs::path& path, std::string_view contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return unexpected(last_os_error());
  std::size_t done = 0;
  int failure = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // a write that makes no progress fails
      failure = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    ::unlink(path.c_str());
    return unexpected(IoError::from_errno(failure));
  }
  return {};
}

Result<void, IoError> create_new_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.ok()) return unexpected(last_os_error());
  return fd.close();
}

Result<void, IoError> create_new_directory(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0755) != 0) return unexpected(last_os_error());
  return {};
}

Result<void, IoError> remove_file_if_exists(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return unexpected(last_os_error());
  return {};
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::uint64_t, IoError> file_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return unexpected(last_os_error());
  return static_cast<std::uint64_t>(st.st_size);
}

Result<fs::path, IoError> safe_join(const fs::path& base, std::string_view relative,
                                    LinkPolicy links) {
  auto unsafe = [&](const std::string& why) {
    return unexpected(IoError::of(IoErrc::UnsafePath, why + ": " + std::string(relative)));
  };
  if (relative.empty()) return unsafe("empty relative path");
  if (relative.find('\0') != std::string_view::npos) return unsafe("NUL byte in path");
  if (relative.front() == '/') return unsafe("absolute path");

  fs::path joined = base;
  bool checking = links == LinkPolicy::Refuse;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return unsafe("parent-folder component");
    joined /= std::string(part);
    if (!checking) continue;
    struct stat st {};
    if (::lstat(joined.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        checking = false;  // nothing below a missing step can be a link yet
        continue;
      }
      return unexpected(last_os_error());
    }
    if (S_ISLNK(st.st_mode)) return unsafe("symbolic link on the way");
  }
  return joined;
}

Result<std::uint64_t, IoError> copy_file_checked(const fs::path& source,
                                                 const fs::path& destination,
                                                 std::optional<std::uint64_t> expected_size) {
  Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.ok()) {
    if (errno == ELOOP) {
      return unexpected(IoError::of(IoErrc::NotRegular, "source is a link: " + source.string()));
    }
    return unexpected(last_os_error());
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) {
    return unexpected(
        IoError::of(IoErrc::NotRegular, "source is not a regular file: " + source.string()));
  }
  const auto source_size = static_cast<std::uint64_t>(st.st_size);
  if (expected_size && *expected_size != source_size) {
    return unexpected(IoError::of(IoErrc::SizeMismatch,
                                  "source " + source.string() + " has " +
                                      std::to_string(source_size) + " bytes, expected " +
                                      std::to_string(*expected_size)));
  }
  Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                st.st_mode & 0777));
  if (!out.ok()) return unexpected(last_os_error());

  auto copied = [&]() -> Result<std::uint64_t, IoError> {
    std::uint64_t total = 0;
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(in.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return unexpected(last_os_error());
      }
      if (n == 0) break;
      TELVO_TRY_VOID(write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n))));
      total += static_cast<std::uint64_t>(n);
    }
    TELVO_TRY_VOID(out.close());
    if (total != source_size) {
      return unexpected(IoError::of(IoErrc::SizeMismatch,
                                    "copied " + std::to_string(total) + " bytes of " +
                                        source.string() + ", expected " +
                                        std::to_string(source_size)));
    }
    return total;
  }();
  if (!copied) remove_quietly(destination);
  return copied;
}

namespace {

Result<void, IoError> walk_into(const fs::path& folder, const std::string& prefix,
                                std::vector<WalkEntry>& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return unexpected(last_os_error());
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int read_errno = errno;
  ::closedir(dir);
  if (read_errno != 0) return unexpected(IoError::from_errno(read_errno));
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char

  for (const std::string& name : names) {
    const fs::path path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return unexpected(last_os_error());
    WalkEntry entry;
    entry.relative = prefix.empty() ? name : prefix + "/" + name;
    if (S_ISREG(st.st_mode)) {
      entry.type = EntryType::File;
      entry.size = static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      entry.type = EntryType::Directory;
    } else if (S_ISLNK(st.st_mode)) {
      entry.type = EntryType::Symlink;
    }
    const bool descend = entry.type == EntryType::Directory;
    std::string relative = entry.relative;
    out.push_back(std::move(entry));
    if (descend) TELVO_TRY_VOID(walk_into(path, relative, out));
  }
  return {};
}

}  // namespace

Result<std::vector<WalkEntry>, IoError> walk_directory(const fs::path& root) {
  std::vector<WalkEntry> out;
  TELVO_TRY_VOID(walk_into(root, "", out));
  return out;
}

}  // namespace telvo::core
