// The start of the user's day floor: a plain program that opens the library and task databases
// under the data folder given, as the provider does, reads their schemas and ends (exit 0; 1 when
// a database does not open). Linked with SQLite alone, as a plain program over the same data is.
//
//   bench_user_day_floor_start <data folder>
#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace {

bool open_and_read(const std::string& path, const char* pragmas) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* schema = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master", -1, &schema, nullptr) == SQLITE_OK;
  std::size_t bytes = 0;
  while (ok && sqlite3_step(schema) == SQLITE_ROW) bytes += static_cast<std::size_t>(sqlite3_column_bytes(schema, 1));
  sqlite3_finalize(schema);
  sqlite3_close(db);
  if (!ok) std::fprintf(stderr, "floor start: cannot open %s\n", path.c_str());
  return ok && bytes > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string data = argv[1];
  const bool library = open_and_read(data + "/bdl/bdl.db",
                                     "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON");
  const bool tasks = open_and_read(data + "/tasks.db", "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL");
  return library && tasks ? 0 : 1;
}
