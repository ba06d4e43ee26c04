#include "core/sqlite_file.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "core/utf16.hpp"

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

std::optional<JournalFileRefusal> check_journal_files(const std::filesystem::path& path) {
  const auto files = sqlite_database_files(detail::journal_base(path));
  for (const std::filesystem::path& file : {files[1], files[2]}) {
    // What cannot be looked at is left to the opening, which names it.
    auto status = link_status_if_present(file);
    if (!status || !*status) continue;
    const FileStatus& found = **status;
    // Named as the lines that tell the refusal show a path.
    const auto refusal = [&file](JournalFileFault fault, const std::string& what) {
      return JournalFileRefusal{file, fault, IoError::of(IoErrc::NotRegular, path_shown(file) + what)};
    };
    if (found.type == EntryType::Symlink) return refusal(JournalFileFault::Link, " is not a regular file");
    if (found.type != EntryType::File) return refusal(JournalFileFault::NotAFile, " is not a regular file");
    if (found.links > 1) {
      return refusal(JournalFileFault::HardLink, " is a hard link (the file has " + std::to_string(found.links) + " names)");
    }
  }
  return std::nullopt;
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
