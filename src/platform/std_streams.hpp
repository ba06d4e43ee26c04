// Raw access to the process's standard descriptors for the frame channel.
//
// The frame loop's thread is the only writer of standard output and the reader thread the only
// reader of standard input; these functions add no locking of their own. Calls interrupted by a
// signal are retried. On Windows the descriptors are the C runtime's, and their bytes go through
// the handles unchanged (binary: no carriage return is added or removed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/file.hpp"
#include "core/result.hpp"
#include "core/scoped_handle.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform {

inline constexpr int kStdinFd = 0;
inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

// Which of its three standard streams the process was started with.
struct StdStreams {
  bool input = true;
  bool output = true;
  bool error = true;
};

// Called first at program start, before the process opens any file: a standard stream it was
// started without (its descriptor closed; on Windows no usable GetStdHandle handle) is taken by the
// null device, so that no file opened later gets its number (and is read as the input, or written
// by the frames or the log), and what goes there goes nowhere. Tells which ones were there.
StdStreams claim_std_streams();

// Called next: on Windows, the C runtime's standard descriptors that exist go to binary mode, so
// that nothing written through the runtime (std::cout) gains a carriage return. Nothing to do on
// Linux.
void set_std_streams_binary();

// Reads at most `size` bytes; 0 means the end of input.
Result<std::size_t, OsError> read_some(int fd, char* buffer, std::size_t size);

// Writes every byte, looping over short writes.
Result<void, OsError> write_all(int fd, std::string_view bytes);

// Moves up to `length` bytes of `file` from `offset` on to `fd` without copying them through this
// process, where the system can: Linux splices them from the file's cache into a pipe (sendfile
// to any other descriptor). Gives how many bytes moved; 0 where none can move so (Windows, a
// descriptor neither call takes, or the end of the file), and the caller then copies the rest.
Result<std::uint64_t, OsError> move_file_bytes(int fd, const core::File& file, std::uint64_t offset,
                                               std::uint64_t length);

// Best-effort line on standard error (diagnostics); failures are ignored.
void write_stderr_line(std::string_view text);

// Closes `fd`; whether the system closed it (errno, or the runtime's, says why not).
bool close_fd(int fd);

// An owned descriptor of this module's kind (the C runtime's on Windows), closed through close_fd
// exactly once, when it goes; errno is as before.
struct StreamDescriptorTraits {
  using Handle = int;
  using KeptError = core::ErrnoKept;
  static Handle none() { return -1; }
  static bool is_valid(Handle descriptor) { return descriptor >= 0; }
  static bool close(Handle descriptor) { return close_fd(descriptor); }
};
using StreamDescriptor = core::ScopedHandle<StreamDescriptorTraits>;

}  // namespace telvo::platform
