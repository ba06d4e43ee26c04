#include "platform/named_mutex.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file.hpp"
#include "platform/environment.hpp"

namespace telvo::platform {

std::filesystem::path NamedMutexGuard::default_folder() {
  const auto runtime = system_environment()("XDG_RUNTIME_DIR");
  const std::filesystem::path base =
      runtime && is_absolute_path(*runtime) ? std::filesystem::path(*runtime) : temporary_folder();
  return base / "telvo-mutexes";
}

namespace {

Result<core::File, OsError> open_lock_file(std::string_view name, std::filesystem::path folder) {
  if (folder.empty()) folder = NamedMutexGuard::default_folder();
  ::mkdir(folder.c_str(), 0700);  // an existing folder is fine
  std::string file;
  for (char c : name) file += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
  const auto path = folder / (file + ".lock");
  core::File lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.is_open()) return unexpected(OsError::last());
  return lock;
}

}  // namespace

Result<NamedMutexGuard, OsError> NamedMutexGuard::acquire(std::string_view name, std::filesystem::path folder) {
  TELVO_TRY(core::File lock, open_lock_file(name, std::move(folder)));
  while (::flock(lock.descriptor(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return unexpected(OsError::last());
  }
  return NamedMutexGuard(std::make_shared<core::File>(std::move(lock)));
}

Result<std::optional<NamedMutexGuard>, OsError> NamedMutexGuard::try_acquire(std::string_view name,
                                                                             std::filesystem::path folder) {
  TELVO_TRY(core::File lock, open_lock_file(name, std::move(folder)));
  while (::flock(lock.descriptor(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<NamedMutexGuard>();
    return unexpected(OsError::last());
  }
  return std::optional<NamedMutexGuard>(NamedMutexGuard(std::make_shared<core::File>(std::move(lock))));
}

}  // namespace telvo::platform
