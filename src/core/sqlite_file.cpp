#include "core/sqlite_file.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <string_view>

namespace telvo::core {

SqliteResult<Connection> open_sqlite_file(const std::filesystem::path& path, OpenFlags flags) {
  auto opened = detail::open_sqlite_name(path, flags);
  if (opened.has_value() && !flags.read_only && ::sqlite3_db_readonly(opened->raw(), "main") == 1) {
    SqliteError refused{SQLITE_READONLY, SQLITE_READONLY, "attempt to write a readonly database"};
    refused.os_code = detail::write_refusal(path);
    return unexpected(std::move(refused));
  }
  return opened;
}

std::array<std::filesystem::path, 3> sqlite_database_files(const std::filesystem::path& path) {
  std::filesystem::path wal = path;
  wal += "-wal";
  std::filesystem::path shm = path;
  shm += "-shm";
  return {path, wal, shm};
}

Result<bool, IoError> is_empty_or_sqlite_file(const std::filesystem::path& path, LinkPolicy links) {
  constexpr std::string_view kHeader{"SQLite format 3\0", 16};
  TELVO_TRY(File file, open_regular_file(path, links));
  TELVO_TRY(std::string start, read_up_to(file, kHeader.size()));
  return start.empty() || start == kHeader;
}

namespace {

bool no_space(int os_code) {
#ifdef EDQUOT  // not every C library has it (a quota that is used up)
  if (os_code == EDQUOT) return true;
#endif
  return os_code == ENOSPC;
}

}  // namespace

StorageCause storage_cause(int sqlite_code, int os_code) {
  if (sqlite_code == SQLITE_FULL || no_space(os_code)) return StorageCause::DiskFull;
  if (os_code == EROFS) return StorageCause::ReadOnlyFileSystem;
  if (sqlite_code == SQLITE_READONLY || os_code == EACCES || os_code == EPERM) return StorageCause::NotWritable;
  if (sqlite_code == SQLITE_IOERR || os_code == EIO) return StorageCause::DiskFailure;
  return StorageCause::Other;
}

}  // namespace telvo::core
