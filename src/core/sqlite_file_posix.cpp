// open_sqlite_file's name on Linux: SQLite takes a name's own bytes.
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/sqlite_file.hpp"

namespace telvo::core {

SqliteResult<Connection> detail::open_sqlite_name(const std::filesystem::path& path, OpenFlags flags) {
  return Connection::open(path.native(), flags);
}

int detail::write_refusal(const std::filesystem::path& path) {
  return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

std::filesystem::path detail::journal_base(const std::filesystem::path& path) {
  // SQLite resolves every link of the name before it names its files beside it.
  std::error_code missing;
  std::filesystem::path resolved = std::filesystem::canonical(path, missing);
  return missing ? path : resolved;
}

}  // namespace telvo::core
