#include "platform/named_mutex.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace telvo::platform {

std::filesystem::path NamedMutexGuard::default_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  std::filesystem::path base = runtime != nullptr && *runtime == '/' ? std::filesystem::path(runtime)
                                                                      : std::filesystem::temp_directory_path(ec);
  return base / "telvo-mutexes";
}

Result<NamedMutexGuard, OsError> NamedMutexGuard::acquire(std::string_view name, std::filesystem::path folder) {
  if (folder.empty()) folder = default_folder();
  ::mkdir(folder.c_str(), 0700);  // an existing folder is fine
  std::string file;
  for (char c : name) file += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
  const auto path = folder / (file + ".lock");
  core::File lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.is_open()) return unexpected(OsError::last());
  while (::flock(lock.descriptor(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return unexpected(OsError::last());
  }
  return NamedMutexGuard(std::move(lock));
}

}  // namespace telvo::platform
