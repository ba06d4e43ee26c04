#include "core/sqlite_file.hpp"

#include <sqlite3.h>

namespace telvo::core {

SqliteResult<Connection> open_sqlite_file(const std::filesystem::path& path, OpenFlags flags) {
  auto opened = detail::open_sqlite_name(path, flags);
  if (opened.has_value() && !flags.read_only && ::sqlite3_db_readonly(opened->raw(), "main") == 1) {
    return unexpected(SqliteError{SQLITE_READONLY, SQLITE_READONLY, "attempt to write a readonly database"});
  }
  return opened;
}

}  // namespace telvo::core
