// The one door to open files: an owning handle and the openers that hand it out. Every other
// component opens, reads, writes, flushes and inspects files through this header (and core/fs.hpp
// for whole-path operations); none includes the POSIX file headers itself.
//
// Openers never block: a FIFO, socket, device or folder where a regular file is expected is
// refused at once (IoErrc::NotRegular), checked on the opened descriptor. With
// LinkPolicy::Refuse a symbolic link as the last component is refused too (the operating-system
// error ELOOP). Every descriptor is opened close-on-exec. System calls interrupted by a signal are
// retried. Failures are IoError values; operating-system errors keep their errno.
//
// Threads: a File belongs to one thread at a time; the free functions may run anywhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::core {

enum class LinkPolicy { Follow, Refuse };

enum class EntryType { File, Directory, Symlink, Other };

// A time as the file system reports it: seconds since 1970-01-01T00:00:00Z and the part of a
// second below them (Linux keeps nanoseconds, NTFS 100-nanosecond steps; both kept).
struct FileStamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp in whole milliseconds since 1970-01-01T00:00:00Z, rounded down (a time before 1970 is
// negative). File times are read through file_status / link_status on both systems, never through
// std::filesystem, whose Windows build keeps whole seconds only.
std::int64_t unix_milliseconds(FileStamp stamp);

struct FileStatus {
  EntryType type = EntryType::Other;  // Other: FIFO, socket, device
  std::uint64_t size = 0;
  std::uint32_t permissions = 0;  // the mode's permission bits (07777)
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 1;  // the names the file has (more than one: hard links)
  FileStamp accessed;
  FileStamp modified;
  std::optional<FileStamp> created;  // none when the file system keeps no birth time
};

// An open file descriptor, closed when the handle is destroyed or assigned over. Move-only; a
// moved-from or default handle holds nothing (is_open() is false).
class File {
 public:
  File() = default;
  // Takes over `descriptor` (negative: nothing).
  explicit File(int descriptor) noexcept : fd_(descriptor) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return fd_ >= 0; }
  // The descriptor, still owned by the handle: for a library that reads through it (libzip) and
  // for the platform layer.
  int descriptor() const { return fd_; }
  // Gives up ownership; the handle holds nothing afterwards.
  int release();
  // Closes now, reporting what close itself reports; closing nothing is no error.
  Result<void, IoError> close();

  // Reads up to buffer.size() bytes at the file position (a chunk of a longer read); 0 at the end.
  Result<std::size_t, IoError> read_some(std::span<char> buffer);
  // The same at `offset`, leaving the file position alone.
  Result<std::size_t, IoError> read_at(std::span<char> buffer, std::uint64_t offset);
  Result<void, IoError> write_all(std::string_view bytes);
  // Flushes the file's data and metadata to the disk.
  Result<void, IoError> sync();
  Result<FileStatus, IoError> status() const;

  Result<void, IoError> truncate(std::uint64_t size);
  Result<void, IoError> seek(std::uint64_t offset);
  Result<void, IoError> set_permissions(std::uint32_t permissions);
  Result<void, IoError> set_times(FileStamp accessed, FileStamp modified);
  // Tells the kernel the file is read from start to end (read-ahead); a hint, never a failure.
  void advise_sequential();
  // Starts writing the file's changed pages to the disk without waiting for them, so that the
  // sync() calls over a group of new files find most of the work done and share one journal
  // commit; a hint, never a failure, and no replacement for sync().
  void start_writeback();

 private:
  int fd_ = -1;
};

// What is at `path`, following links / not following a last link (which is then reported as one).
Result<FileStatus, IoError> file_status(const std::filesystem::path& path);
Result<FileStatus, IoError> link_status(const std::filesystem::path& path);
// link_status of a path that may well be missing: none when nothing is there (ENOENT), without
// making the error text that a failure carries.
Result<std::optional<FileStatus>, IoError> link_status_if_present(const std::filesystem::path& path);
// The same for the path a UTF-8 text names. Linux takes the text as it stands, so no path object
// is built (a library's every copy is checked per request, most of them missing in some).
Result<std::optional<FileStatus>, IoError> link_status_if_present_utf8(std::string_view utf8_path);

// The refusal of what is no regular file where one is required (a link not followed, a folder, a
// device): IoErrc::NotRegular, "{path} is not a regular file".
IoError not_regular_file(const std::filesystem::path& path);

// An existing regular file, for reading.
Result<File, IoError> open_regular_file(const std::filesystem::path& path,
                                        LinkPolicy links = LinkPolicy::Follow);
// A new file for writing, which must not exist yet (EEXIST); a link there is never followed.
Result<File, IoError> open_new_file(const std::filesystem::path& path,
                                    std::uint32_t permissions = 0644);
// A regular file for writing, created when missing and emptied otherwise.
Result<File, IoError> open_truncated_file(const std::filesystem::path& path,
                                          LinkPolicy links = LinkPolicy::Refuse,
                                          std::uint32_t permissions = 0644);
// A regular file for reading and writing, created when missing and left as it is otherwise; a
// link there is never followed.
Result<File, IoError> open_or_create_file(const std::filesystem::path& path,
                                          std::uint32_t permissions = 0644);

// A new file in `folder` for reading and writing that no name reaches and that is gone once its
// handle closes (the process killed included): a working store for what is too large to hold in
// memory. Linux makes it without a name (O_TMPFILE) or, where the file system cannot, removes its
// name at once (mkstemp, unlink); Windows gives it a fresh name that goes when the handle closes
// (FILE_FLAG_DELETE_ON_CLOSE, no sharing, FILE_ATTRIBUTE_TEMPORARY so that it stays in the cache
// where it can). An empty `folder` is refused (InvalidInput).
Result<File, IoError> open_anonymous_temporary_file(const std::filesystem::path& folder);

// Reads from the file position until the end or until `limit` bytes are read; a caller that
// asks for one byte past its bound learns whether the file held more.
Result<std::string, IoError> read_up_to(File& file, std::uint64_t limit);

// Creates `path` (which must not exist yet), writes `contents` and flushes it to the disk; the
// partial file is removed when a step fails, so a later attempt is not blocked by it. A form of
// write_durable_file (core/file_publish.hpp) that publishes nothing.
Result<void, IoError> write_new_file_flushed(const std::filesystem::path& path,
                                             std::string_view contents,
                                             std::uint32_t permissions = 0644);

// Copies the rest of `from` into `to` (in the kernel where the file systems allow it); the bytes
// copied.
Result<std::uint64_t, IoError> copy_file_contents(File& from, File& to);

}  // namespace telvo::core
