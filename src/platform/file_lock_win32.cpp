#include "platform/file_lock.hpp"

#include <io.h>
#include "core/windows_api_win32.hpp"

#include <memory>

#include "core/file_win32.hpp"
#include "platform/win32_support.hpp"

namespace telvo::platform {
namespace {

// The byte an exclusive lock file lock covers: far past any data (see the header).
constexpr std::uint64_t kLockFileByte = (std::uint64_t{1} << 63) - 2;

FileLockError lock_error(OsError error) {
  const bool busy = error.code == ERROR_LOCK_VIOLATION || error.code == ERROR_SHARING_VIOLATION;
  return FileLockError{busy ? FileLockError::Kind::Busy : FileLockError::Kind::Io, std::move(error)};
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

// An exclusive lock of one byte, failing at once when another handle holds it.
Result<void, FileLockError> lock_one_byte(HANDLE file, std::uint64_t offset) {
  OVERLAPPED overlapped = at_offset(offset);
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) return {};
  return unexpected(lock_error(OsError::last()));
}

using core::win32::handle_of;

}  // namespace

namespace {

DWORD open_flags(bool refuse_links) {
  return FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | (refuse_links ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
}

// One try: the file opened (created when missing) and locked; `info` is what it is.
Result<win32::UniqueHandle, FileLockError> open_and_lock(const std::filesystem::path& path, LockCreate create,
                                                         bool refuse_links, BY_HANDLE_FILE_INFORMATION& info) {
  // Every sharing mode, so that readers, writers and renames of the file go on as they would;
  // backup semantics open a folder too, which is then refused as not regular. Refusing links, a
  // reparse point is opened itself (a dangling link too, so nothing is created behind it) and
  // then refused.
  win32::UniqueHandle file(::CreateFileW(core::win32::system_path(path).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         create == LockCreate::Yes ? OPEN_ALWAYS : OPEN_EXISTING,
                                         open_flags(refuse_links), nullptr));
  if (!file.valid()) return unexpected(FileLockError{FileLockError::Kind::Io, OsError::last()});
  info = {};
  const bool disk_file = ::GetFileType(file.get()) == FILE_TYPE_DISK;
  if (disk_file && !::GetFileInformationByHandle(file.get(), &info)) {
    return unexpected(FileLockError{FileLockError::Kind::Io, OsError::last()});
  }
  const bool reparse_point = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!disk_file || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || (refuse_links && reparse_point)) {
    return unexpected(FileLockError{FileLockError::Kind::NotRegular,
                                    OsError{0, core::path_utf8_lossy(path) + " is not a regular file"}});
  }
  TELVO_TRY_VOID(lock_one_byte(file.get(), kLockFileByte));
  return file;
}

// Whether `path` still names the file `held` describes.
bool still_named(const std::filesystem::path& path, bool refuse_links, const BY_HANDLE_FILE_INFORMATION& held) {
  win32::UniqueHandle named(::CreateFileW(core::win32::system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, open_flags(refuse_links), nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!named.valid() || !::GetFileInformationByHandle(named.get(), &info)) return false;
  return info.dwVolumeSerialNumber == held.dwVolumeSerialNumber && info.nFileIndexHigh == held.nFileIndexHigh &&
         info.nFileIndexLow == held.nFileIndexLow;
}

}  // namespace

Result<ExclusiveFileLock, FileLockError> ExclusiveFileLock::acquire(const std::filesystem::path& path,
                                                                    LockCreate create, core::LinkPolicy links) {
  const bool refuse_links = links == core::LinkPolicy::Refuse;
  // A holder that refuses its start removes a lock file it made while it still holds it: a lock
  // taken on the file in between is on a file whose name is gone (or going), which a third
  // process would not see. Such a lock is dropped and the name taken again.
  for (int attempt = 0;; ++attempt) {
    BY_HANDLE_FILE_INFORMATION held{};
    TELVO_TRY(win32::UniqueHandle file, open_and_lock(path, create, refuse_links, held));
    // Closing the handle releases the lock.
    if (attempt == 8 || still_named(path, refuse_links, held)) {
      return ExclusiveFileLock(std::make_shared<win32::UniqueHandle>(std::move(file)));
    }
  }
}

Result<void, FileLockError> try_lock_byte(const core::File& file, std::uint64_t offset) {
  return lock_one_byte(handle_of(file), offset);
}

Result<void, OsError> unlock_byte(const core::File& file, std::uint64_t offset) {
  OVERLAPPED overlapped = at_offset(offset);
  if (!::UnlockFileEx(handle_of(file), 0, 1, 0, &overlapped)) return unexpected(OsError::last());
  return {};
}

}  // namespace telvo::platform
