#include "platform/windows_executable.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/fs.hpp"

namespace telvo::platform {

Result<bool, core::IoError> is_windows_executable(const std::filesystem::path& path) {
  auto fd = core::open_regular_file(path, core::LinkPolicy::Refuse);
  if (!fd) {
    if (fd.error().is_not_found()) return unexpected(fd.error());
    if (fd.error().kind == core::IoErrc::NotRegular || fd.error().os_code == ELOOP) return false;
    return unexpected(fd.error());
  }
  struct stat st {};
  bool executable = false;
  std::optional<core::IoError> failure;
  if (::fstat(*fd, &st) != 0) {
    failure = core::IoError::from_errno(errno);
  } else if (st.st_size >= 64) {
    char head[2];
    std::size_t got = 0;
    while (got < 2) {
      ssize_t n = ::read(*fd, head + got, 2 - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < 2) failure = core::IoError::of(core::IoErrc::InvalidData, "file ended before its header");
    else executable = head[0] == 'M' && head[1] == 'Z';
  }
  ::close(*fd);
  if (failure) return unexpected(*failure);
  return executable;
}

}  // namespace telvo::platform
