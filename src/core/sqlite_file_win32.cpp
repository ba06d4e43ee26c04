// open_sqlite_file's name on Windows: SQLite takes a name as UTF-8 and opens it with the wide
// calls. A name past the old length limit goes in the "\\?\" form that lifts it, through SQLite's
// VFS for long names (whose limit is the system's, not 260 characters).
#include <sqlite3.h>

#include <optional>
#include <string>

#include "core/file_handle_win32.hpp"
#include "core/file_win32.hpp"
#include "core/sqlite_file.hpp"
#include "core/utf16.hpp"

namespace telvo::core {

SqliteResult<Connection> detail::open_sqlite_name(const std::filesystem::path& path, OpenFlags flags) {
  // A name holding an unpaired surrogate has no UTF-8 form, so SQLite cannot be given it.
  const std::optional<std::string> name = path_utf8(std::filesystem::path(win32::system_path(path)));
  if (!name) return unexpected(SqliteError{SQLITE_CANTOPEN, SQLITE_CANTOPEN, "file name is not valid Unicode"});
  flags.vfs = "win32-longpath";
  return Connection::open(*name, flags);
}

int detail::write_refusal(const std::filesystem::path& path) {
  win32::UniqueHandle file(::CreateFileW(win32::system_path(path).c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.valid()) return 0;
  return win32::errno_of_windows_error(::GetLastError());
}

// SQLite's Windows layer takes the name as it is.
std::filesystem::path detail::journal_base(const std::filesystem::path& path) { return path; }

}  // namespace telvo::core
