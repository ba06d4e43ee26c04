#include "core/file_publish.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.hpp"

namespace telvo::core {

namespace fs = std::filesystem;

namespace {

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

Result<void, IoError> write_new_file_flushed(const fs::path& path, std::string_view contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return unexpected(IoError::from_errno(errno));
  int failure = 0;
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes no bytes would repeat for ever.
      failure = n < 0 ? errno : EIO;
      break;
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    ::unlink(path.c_str());
    return unexpected(IoError::from_errno(failure));
  }
  return {};
}

Result<PublishedFile, IoError> create_file_once(const fs::path& temporary, const fs::path& target,
                                                std::string_view contents) {
  const fs::path folder = folder_of(target);
  TELVO_TRY_VOID(ensure_directories(folder));
  TELVO_TRY_VOID(write_new_file_flushed(temporary, contents));
  if (::link(temporary.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return unexpected(IoError::from_errno(code));
  }
  PublishedFile published{target, std::nullopt};
  if (::unlink(temporary.c_str()) != 0) published.temporary_left = IoError::from_errno(errno);
  TELVO_TRY_VOID(sync_directory(folder));
  return published;
}

Result<void, IoError> replace_file_through_new_temporary(const fs::path& temporary, const fs::path& target,
                                                         std::string_view contents) {
  const fs::path folder = folder_of(target);
  TELVO_TRY_VOID(ensure_directories(folder));
  TELVO_TRY_VOID(write_new_file_flushed(temporary, contents));
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return unexpected(IoError::from_errno(code));
  }
  return sync_directory(folder);
}

}  // namespace telvo::core
