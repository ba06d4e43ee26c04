#include "core/sqlite_file.hpp"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <type_traits>

#include "core/utf16.hpp"

namespace telvo::core {

SqliteResult<Connection> open_sqlite_file(const std::filesystem::path& path, OpenFlags flags) {
  // A Linux name's bytes go to the system unchanged; a Windows name goes as UTF-8, and one that
  // cannot be (an unpaired surrogate, where path.string() would throw) is an open error.
  constexpr bool bytes = std::is_same_v<std::filesystem::path::value_type, char>;
  const std::optional<std::string> name = bytes ? std::optional<std::string>(path.string()) : path_utf8(path);
  if (!name) return unexpected(SqliteError{SQLITE_CANTOPEN, SQLITE_CANTOPEN, "file name is not valid Unicode"});
  auto opened = Connection::open(*name, flags);
  if (opened.has_value() && !flags.read_only && ::sqlite3_db_readonly(opened->raw(), "main") == 1) {
    return unexpected(SqliteError{SQLITE_READONLY, SQLITE_READONLY, "attempt to write a readonly database"});
  }
  return opened;
}

}  // namespace telvo::core
