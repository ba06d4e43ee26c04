// Opening an SQLite database by the path of its file, on either system.
#pragma once

#include <filesystem>

#include "core/sqlite.hpp"

namespace telvo::core {

// Opens the database file `path` names. SQLite takes a name as UTF-8 on Windows (a name holding
// an unpaired surrogate cannot be opened; a long one goes in the "\\?\" form) and as the name's
// own bytes on Linux. Opened for writing, a file the system lets this process only read is
// refused with SQLITE_READONLY ("attempt to write a readonly database"), on both systems alike:
// SQLite would open it for reading instead, and only the first write would fail.
SqliteResult<Connection> open_sqlite_file(const std::filesystem::path& path, OpenFlags flags = {});

namespace detail {
// The system's own part of open_sqlite_file: the name as SQLite takes it on this system.
SqliteResult<Connection> open_sqlite_name(const std::filesystem::path& path, OpenFlags flags);
}  // namespace detail

}  // namespace telvo::core
