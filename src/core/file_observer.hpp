// A seam in core's file layer for tests and benchmarks: one observer, installed for the whole
// process, is told of every change the layer makes to the file system (creates, writes, flushes,
// renames, links, removals, in the order they happen), before and after each. A test records a
// run with it and works out what a power loss at a given moment would leave; a benchmark skips
// the flushes through it to weigh what they cost. Without an observer the layer pays one pointer
// check per call.
//
// Threads: the observer is called on the thread that makes the change, from any thread at once;
// it is installed and removed while no file operation runs that it must see whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace telvo::core {

enum class FileChange {
  // A file opened for writing by name: `path`; `descriptor` set in after() for a success.
  CreateNewFile,      // must not exist yet
  OpenTruncated,      // created when missing, emptied otherwise
  OpenOrCreate,       // created when missing, kept otherwise
  Write,              // `descriptor`, `bytes`
  Truncate,           // `descriptor`, `bytes` (the new size)
  FlushOpenFile,      // `descriptor`
  Close,              // `descriptor` (before() only)
  FlushFile,          // `path`
  FlushFolder,        // `path`
  FlushFileSystem,    // `path`: a folder of that file system, whose files are all flushed
  CreateFolders,      // `path` and the missing folders above it
  CreateFolder,       // `path`, which must not exist yet
  Rename,             // `path` to `second`
  Link,               // `second` made a new name of `path`
  RemoveFile,         // `path`
  RemoveFolder,       // `path`, an empty folder
  RemoveTree,         // `path` with everything below it
};

struct FileEvent {
  FileChange change = FileChange::Write;
  const std::filesystem::path* path = nullptr;
  const std::filesystem::path* second = nullptr;
  int descriptor = -1;
  std::uint64_t bytes = 0;
};

// Whether a change goes ahead: Skip makes a flush report success without flushing (a benchmark's
// measure of the cost of flushing), and any other change is made all the same; Fail makes the
// change report an I/O error (EIO) without making it (a test's fault at a chosen change). A close
// is always made.
enum class FileChangeVerdict { Perform, Skip, Fail };

class FileObserver {
 public:
  virtual ~FileObserver() = default;
  virtual FileChangeVerdict before(const FileEvent& event) = 0;
  // `succeeded`: what the change reported (a skipped flush reports success).
  virtual void after(const FileEvent& event, bool succeeded) = 0;
};

namespace detail {
inline std::atomic<FileObserver*> installed_file_observer{nullptr};
}  // namespace detail

// Installs `observer` (nullptr: none) for the whole process; the previous one is answered.
inline FileObserver* set_file_observer(FileObserver* observer) {
  return detail::installed_file_observer.exchange(observer, std::memory_order_acq_rel);
}
// The installed observer, or nullptr.
inline FileObserver* file_observer() { return detail::installed_file_observer.load(std::memory_order_acquire); }

}  // namespace telvo::core
