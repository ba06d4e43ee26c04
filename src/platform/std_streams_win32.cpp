// The descriptors are the C runtime's (0, 1 and 2 stand for the standard handles); the bytes go
// through ReadFile and WriteFile on their handles, so no line-end translation of the runtime's
// text mode ever touches a frame.
#include "platform/std_streams.hpp"

#include <fcntl.h>
#include <io.h>
#include "core/windows_api_win32.hpp"

#include <algorithm>

#include "platform/win32_support.hpp"

namespace telvo::platform {
namespace {

using win32::handle_of_descriptor;

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

void set_std_streams_binary() {
  // A process started without a console and without redirection has no standard handles, and the
  // runtime no descriptors for them: those are left alone.
  const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd < 3; ++fd) {
    if (usable(::GetStdHandle(standard[fd])) && usable(handle_of_descriptor(fd))) ::_setmode(fd, _O_BINARY);
  }
}

StdStreams claim_std_streams() {
  StdStreams present;
  bool* const there[] = {&present.input, &present.output, &present.error};
  const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd < 3; ++fd) {
    const HANDLE handle = ::GetStdHandle(standard[fd]);
    // A handle value that names nothing open any more counts as none.
    ::SetLastError(NO_ERROR);
    if (usable(handle) && (::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR)) continue;
    *there[fd] = false;
    win32::UniqueHandle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null.valid()) continue;
    // The runtime's descriptor takes it (the runtime marks a missing standard descriptor as open
    // already, so no file could take its number); the standard handle is the descriptor's own.
    StreamDescriptor opened(::_open_osfhandle(reinterpret_cast<intptr_t>(null.get()), _O_BINARY));
    if (!opened.valid()) continue;
    (void)null.release();  // the descriptor owns it now
    if (opened.get() == fd) {
      (void)opened.release();  // it is the stream now
    } else {
      ::_dup2(opened.get(), fd);
    }
    ::SetStdHandle(standard[fd], handle_of_descriptor(fd));
  }
  return present;
}

Result<std::size_t, OsError> read_some(int fd, char* buffer, std::size_t size) {
  const HANDLE handle = handle_of_descriptor(fd);
  if (!usable(handle)) return unexpected(OsError::from_code(ERROR_INVALID_HANDLE));
  DWORD read = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (::ReadFile(handle, buffer, wanted, &read, nullptr)) return static_cast<std::size_t>(read);
  const DWORD error = ::GetLastError();
  // The writer of a pipe closed its end: the end of input.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return std::size_t{0};
  return unexpected(OsError::from_code(static_cast<int>(error)));
}

Result<void, OsError> write_all(int fd, std::string_view bytes) {
  const HANDLE handle = handle_of_descriptor(fd);
  if (!usable(handle)) return unexpected(OsError::from_code(ERROR_INVALID_HANDLE));
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(handle, bytes.data(), piece, &written, nullptr)) return unexpected(OsError::last());
    bytes.remove_prefix(written);
  }
  return {};
}

// Windows has no call that moves a file's bytes to a pipe: the caller copies them, in large
// reads and writes.
Result<std::uint64_t, OsError> move_file_bytes(int, const core::File&, std::uint64_t, std::uint64_t) {
  return std::uint64_t{0};
}

bool close_fd(int fd) { return ::_close(fd) == 0; }

}  // namespace telvo::platform
