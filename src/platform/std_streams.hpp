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
#include "platform/os_error.hpp"

namespace telvo::platform {

inline constexpr int kStdinFd = 0;
inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

// Called first at program start: on Windows, the C runtime's standard descriptors that exist go to
// binary mode, so that nothing written through the runtime (std::cout) gains a carriage return.
// Nothing to do on Linux.
void set_std_streams_binary();

// False when the process was started without a standard input descriptor at all.
bool stdin_available();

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

void close_fd(int fd);

}  // namespace telvo::platform
