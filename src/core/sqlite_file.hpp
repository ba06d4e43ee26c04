// Opening an SQLite database by the path of its file, on either system, and telling why a
// database file could not be made, opened or written.
#pragma once

#include <array>
#include <filesystem>
#include <optional>

#include "core/file.hpp"
#include "core/io_error.hpp"
#include "core/sqlite.hpp"

namespace telvo::core {

// Opens the database file `path` names. SQLite takes a name as UTF-8 on Windows (a name holding
// an unpaired surrogate cannot be opened; a long one goes in the "\\?\" form) and as the name's
// own bytes on Linux. Opened for writing, a file the system lets this process only read is
// refused with SQLITE_READONLY ("attempt to write a readonly database"), on both systems alike:
// SQLite would open it for reading instead, and only the first write would fail. The refusal's
// os_code is the system's answer to opening the file for writing (EROFS for a read-only file
// system, EACCES for a file this process may not write).
SqliteResult<Connection> open_sqlite_file(const std::filesystem::path& path, OpenFlags flags = {});

// The database file `path` and the two files SQLite keeps beside it in WAL mode, "-wal" and
// "-shm" appended to its name.
std::array<std::filesystem::path, 3> sqlite_database_files(const std::filesystem::path& path);

// What stands in place of a file SQLite keeps beside the database `path` (its -wal and -shm files,
// beside the file the name leads to where SQLite follows links to it, as on Linux): none when each
// is missing or a regular file of its own. Otherwise the first at fault, and its refusal
// (IoErrc::NotRegular, naming it): a link, which SQLite would follow (a dangling one making a file
// elsewhere); a folder, FIFO or device; or one name of a file that has others (a hard link), whose
// content SQLite would overwrite. Checked before the database is opened.
enum class JournalFileFault { Link, NotAFile, HardLink };
struct JournalFileRefusal {
  std::filesystem::path file;
  JournalFileFault fault = JournalFileFault::NotAFile;
  IoError error;
};
std::optional<JournalFileRefusal> check_journal_files(const std::filesystem::path& path);

// Whether the regular file `path` is empty or begins with SQLite's header. SQLite refuses most
// other files itself, but takes a one-byte file for an empty database (its Unix layer reports
// such a file as empty), which a migration would then replace. `links` as core's openers take it.
Result<bool, IoError> is_empty_or_sqlite_file(const std::filesystem::path& path,
                                              LinkPolicy links = LinkPolicy::Follow);

// Why a database, or a file or folder made for it, could not be made, opened or written, by
// SQLite's primary result code (0 for a failure of the file layer) and the errno class of the
// system's error beneath it (0 when none is known): ENOSPC, EDQUOT or SQLITE_FULL a full disk;
// EROFS a read-only file system; EACCES, EPERM or SQLITE_READONLY a file or folder this process
// may not write; any other I/O failure (SQLITE_IOERR, EIO) a disk that failed to read or write.
enum class StorageCause { DiskFull, ReadOnlyFileSystem, NotWritable, DiskFailure, Other };
StorageCause storage_cause(int sqlite_code, int os_code);

namespace detail {
// The system's own part of open_sqlite_file: the name as SQLite takes it on this system.
SqliteResult<Connection> open_sqlite_name(const std::filesystem::path& path, OpenFlags flags);
// The errno class of the system's refusal to open `path` for writing; 0 when it does not refuse.
int write_refusal(const std::filesystem::path& path);
// The name SQLite keeps the -wal and -shm files of the database `path` beside: on Linux the file
// its links lead to, on Windows `path` itself.
std::filesystem::path journal_base(const std::filesystem::path& path);
}  // namespace detail

}  // namespace telvo::core
