// open_sqlite_file's name on Linux: SQLite takes a name's own bytes.
#include "core/sqlite_file.hpp"

namespace telvo::core {

SqliteResult<Connection> detail::open_sqlite_name(const std::filesystem::path& path, OpenFlags flags) {
  return Connection::open(path.native(), flags);
}

}  // namespace telvo::core
