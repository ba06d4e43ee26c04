// core/file.hpp on Linux: descriptors, statx and the POSIX calls.
#include "core/file.hpp"
#include "core/folder_lookup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/file_descriptor_posix.hpp"
#include "core/file_layer_detail.hpp"
#include "core/file_listing_posix.hpp"

namespace telvo::core {

namespace fs = std::filesystem;

namespace {

IoError last_os_error() { return IoError::from_errno(errno); }

Unexpected<IoError> not_regular(const fs::path& path) { return unexpected(not_regular_file(path)); }

// Opens with O_NONBLOCK, so that a FIFO without a peer is never waited for, and keeps the
// descriptor only when it is a regular file; the flag is cleared again so that the descriptor
// is an ordinary one.
Result<File, IoError> open_checked(const fs::path& path, int flags, std::uint32_t permissions) {
  File file(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(permissions)));
  if (!file.is_open()) {
    const IoError error = last_os_error();
    // A socket cannot be opened at all (ENXIO); name it for what it is.
    struct stat st {};
    if (error.os_code == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return not_regular(path);
    }
    return unexpected(error);
  }
  struct stat st {};
  if (::fstat(file.descriptor(), &st) != 0) return unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return not_regular(path);
  const int status = ::fcntl(file.descriptor(), F_GETFL);
  if (status != -1) ::fcntl(file.descriptor(), F_SETFL, status & ~O_NONBLOCK);
  return file;
}

int nofollow(LinkPolicy links) { return links == LinkPolicy::Refuse ? O_NOFOLLOW : 0; }

FileStatus file_status_of(const struct statx& st) {
  FileStatus out;
  if (S_ISREG(st.stx_mode)) {
    out.type = EntryType::File;
  } else if (S_ISDIR(st.stx_mode)) {
    out.type = EntryType::Directory;
  } else if (S_ISLNK(st.stx_mode)) {
    out.type = EntryType::Symlink;
  }
  out.size = st.stx_size;
  out.permissions = st.stx_mode & 07777;
  out.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  out.inode = st.stx_ino;
  out.links = st.stx_nlink;
  out.accessed = {st.stx_atime.tv_sec, st.stx_atime.tv_nsec};
  out.modified = {st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
  if ((st.stx_mask & STATX_BTIME) != 0) out.created = FileStamp{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
  return out;
}

Result<FileStatus, IoError> statx_status(int folder, const char* path, int flags) {
  struct statx st {};
  if (::statx(folder, path, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return unexpected(last_os_error());
  }
  return file_status_of(st);
}

}  // namespace

Result<void, IoError> File::close() {
  if (fd_ >= 0) {
    if (FileObserver* observer = file_observer()) {
      const FileEvent closing = detail::descriptor_event(FileChange::Close, fd_);
      (void)observer->before(closing);
      observer->after(closing, true);
    }
  }
  if (posix::UniqueDescriptor(release()).close() != 0) return unexpected(last_os_error());
  return {};
}

Result<std::size_t, IoError> File::read_some(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return unexpected(last_os_error());
  }
}

Result<std::size_t, IoError> File::read_at(std::span<char> buffer, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return unexpected(last_os_error());
  }
}

Result<void, IoError> File::write_all(std::string_view bytes) {
  return detail::observed(detail::descriptor_event(FileChange::Write, fd_, bytes.size()),
                          [&]() -> Result<void, IoError> {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_os_error());
    }
    if (n == 0) return unexpected(IoError::from_errno(EIO));  // no progress: never spin
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
  });
}

Result<void, IoError> File::sync() {
  return detail::observed(detail::descriptor_event(FileChange::FlushOpenFile, fd_), [&]() -> Result<void, IoError> {
    if (::fsync(fd_) != 0) return unexpected(last_os_error());
    return {};
  });
}

Result<FileStatus, IoError> File::status() const { return statx_status(fd_, "", AT_EMPTY_PATH); }

Result<void, IoError> File::truncate(std::uint64_t size) {
  return detail::observed(detail::descriptor_event(FileChange::Truncate, fd_, size), [&]() -> Result<void, IoError> {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return unexpected(last_os_error());
    return {};
  });
}

Result<void, IoError> File::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return unexpected(last_os_error());
  return {};
}

Result<void, IoError> File::set_permissions(std::uint32_t permissions) {
  if (::fchmod(fd_, static_cast<mode_t>(permissions & 07777)) != 0) return unexpected(last_os_error());
  return {};
}

Result<void, IoError> File::set_times(FileStamp accessed, FileStamp modified) {
  const struct timespec times[2] = {{accessed.seconds, accessed.nanoseconds},
                                    {modified.seconds, modified.nanoseconds}};
  if (::futimens(fd_, times) != 0) return unexpected(last_os_error());
  return {};
}

void File::advise_sequential() { ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

void File::start_writeback() { (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

Result<FileStatus, IoError> file_status(const fs::path& path) {
  return statx_status(AT_FDCWD, path.c_str(), 0);
}

Result<FileStatus, IoError> link_status(const fs::path& path) {
  return statx_status(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
}

namespace {
Result<std::optional<FileStatus>, IoError> link_status_of_native_if_present(const char* path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    if (errno == ENOENT) return std::optional<FileStatus>();
    return unexpected(last_os_error());
  }
  return std::optional<FileStatus>(file_status_of(st));
}
}  // namespace

Result<std::optional<FileStatus>, IoError> link_status_if_present(const fs::path& path) {
  return link_status_of_native_if_present(path.c_str());
}

namespace {

// The call needs the name terminated: one buffer per thread, so a walk over many copies does not
// allocate a string for each.
const char* terminated(std::string_view text) {
  thread_local std::string buffer;
  buffer.assign(text);
  return buffer.c_str();
}

Result<std::optional<File>, IoError> open_lookup_folder_at(int parent, std::string_view utf8_name) {
  File folder(::openat(parent, terminated(utf8_name), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.is_open()) {
    if (errno == ENOENT) return std::optional<File>();
    return unexpected(last_os_error());
  }
  return std::optional<File>(std::move(folder));
}

}  // namespace

Result<std::optional<FileStatus>, IoError> link_status_if_present_utf8(std::string_view utf8_path) {
  return link_status_of_native_if_present(terminated(utf8_path));
}

Result<std::optional<File>, IoError> open_lookup_folder_if_present(std::string_view utf8_path) {
  return open_lookup_folder_at(AT_FDCWD, utf8_path);
}

Result<std::optional<FileStatus>, IoError> link_status_in_if_present(const File& folder, std::string_view utf8_relative) {
  struct statx st {};
  if (::statx(folder.descriptor(), terminated(utf8_relative), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
              &st) != 0) {
    if (errno == ENOENT) return std::optional<FileStatus>();
    return unexpected(last_os_error());
  }
  return std::optional<FileStatus>(file_status_of(st));
}

Result<void, IoError> read_listing(posix::UniqueDirectory listing,
                                   const std::function<void(std::string_view, std::optional<EntryType>)>& each) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    std::optional<EntryType> type;
    switch (entry->d_type) {
      case DT_UNKNOWN: break;
      case DT_REG: type = EntryType::File; break;
      case DT_DIR: type = EntryType::Directory; break;
      case DT_LNK: type = EntryType::Symlink; break;
      default: type = EntryType::Other; break;
    }
    each(name, type);
  }
  if (errno != 0) return unexpected(IoError::from_errno(errno));
  return {};
}

Result<void, IoError> for_each_entry_in(const File& folder,
                                        const std::function<void(std::string_view, std::optional<EntryType>)>& each) {
  // The held handle cannot be read: the folder is opened again through it for its listing.
  posix::UniqueDescriptor listed(::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed.valid()) return unexpected(last_os_error());
  posix::UniqueDirectory listing(::fdopendir(listed.get()));
  if (!listing.valid()) return unexpected(last_os_error());
  (void)listed.release();  // the listing holds it now
  return read_listing(std::move(listing), each);
}

Result<File, IoError> open_regular_file(const fs::path& path, LinkPolicy links) {
  return open_checked(path, O_RDONLY | nofollow(links), 0);
}

Result<File, IoError> open_new_file(const fs::path& path, std::uint32_t permissions) {
  return detail::observed(detail::path_event(FileChange::CreateNewFile, path), [&]() -> Result<File, IoError> {
    // A new file cannot be a FIFO or a device, and O_EXCL never follows a link.
    File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(permissions)));
    if (!file.is_open()) return unexpected(last_os_error());
    return file;
  });
}

Result<File, IoError> open_truncated_file(const fs::path& path, LinkPolicy links,
                                          std::uint32_t permissions) {
  return detail::observed(detail::path_event(FileChange::OpenTruncated, path), [&] {
    return open_checked(path, O_WRONLY | O_CREAT | O_TRUNC | nofollow(links), permissions);
  });
}

Result<File, IoError> open_or_create_file(const fs::path& path, std::uint32_t permissions) {
  return detail::observed(detail::path_event(FileChange::OpenOrCreate, path),
                          [&] { return open_checked(path, O_RDWR | O_CREAT | O_NOFOLLOW, permissions); });
}

Result<File, IoError> open_anonymous_temporary_file(const fs::path& folder) {
  if (folder.empty()) return unexpected(IoError::of(IoErrc::InvalidInput, "no temporary folder"));
  File file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.is_open()) return file;
  // A file system without unnamed files: a named one, whose name goes before anything is written.
  std::string name = (folder / "telvo-XXXXXX").string();
  File named(::mkostemp(name.data(), O_CLOEXEC));
  if (!named.is_open()) return unexpected(last_os_error());
  if (::unlink(name.c_str()) != 0) return unexpected(last_os_error());
  return named;
}

namespace detail {

Result<std::optional<std::uint64_t>, IoError> copy_in_kernel(File& from, File& to) {
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(from.descriptor(), nullptr, to.descriptor(), nullptr, 1u << 30, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Refused by these file systems: the caller reads and writes.
      if (total == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                         errno == EOPNOTSUPP || errno == EBADF)) {
        return std::optional<std::uint64_t>();
      }
      return unexpected(last_os_error());
    }
    if (n == 0) return std::optional<std::uint64_t>(total);
    total += static_cast<std::uint64_t>(n);
  }
}

}  // namespace detail

}  // namespace telvo::core
