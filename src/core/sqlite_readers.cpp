#include "core/sqlite_readers.hpp"

#include <chrono>
#include <utility>

#include "core/ascii.hpp"
#include "core/sqlite_file.hpp"

namespace telvo::core {

ReadSnapshot::ReadSnapshot(SqliteReaders* home, Connection connection)
    : home_(home), connection_(std::move(connection)) {}

ReadSnapshot::ReadSnapshot(ReadSnapshot&& other) noexcept
    : home_(std::exchange(other.home_, nullptr)), connection_(std::move(other.connection_)) {}

ReadSnapshot::~ReadSnapshot() {
  if (home_ != nullptr && connection_.is_open()) home_->give_back(std::move(connection_));
}

Connection ReadSnapshot::release() && {
  home_ = nullptr;
  return std::move(connection_);
}

SqliteReaders::SqliteReaders(std::filesystem::path path, OpenFlags flags, bool enabled, std::size_t kept)
    : path_(std::move(path)), flags_(flags), enabled_(enabled), kept_(kept) {
  flags_.read_only = false;
  flags_.create = false;
}

SqliteResult<Connection> SqliteReaders::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      Connection connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
  }
  // Opened read-write but for queries only: a read-only connection could not make the WAL index
  // it shares with the writer.
  TELVO_TRY(Connection connection, open_sqlite_file(path_, flags_));
  TELVO_TRY_VOID(connection.set_busy_timeout(std::chrono::seconds(5)));
  TELVO_TRY_VOID(connection.set_pragma("query_only", "ON"));
  return connection;
}

void SqliteReaders::give_back(Connection connection) {
  // A connection whose transaction does not end is not lent again.
  if (connection.in_transaction() && !connection.exec("ROLLBACK")) return;
  std::lock_guard lock(mutex_);
  if (idle_.size() < kept_) idle_.push_back(std::move(connection));
}

SqliteResult<std::optional<ReadSnapshot>> SqliteReaders::begin_snapshot() {
  if (!enabled_) return std::optional<ReadSnapshot>();
  TELVO_TRY(Connection connection, take());
  ReadSnapshot snapshot(this, std::move(connection));
  TELVO_TRY_VOID(snapshot.db().exec("BEGIN DEFERRED"));
  // A deferred transaction takes its snapshot at its first read.
  TELVO_TRY(Statement first, snapshot.db().query("SELECT COUNT(*) FROM sqlite_schema"));
  TELVO_TRY_VOID(first.execute());
  return std::optional<ReadSnapshot>(std::move(snapshot));
}

SqliteResult<bool> uses_write_ahead_log(Connection& db) {
  TELVO_TRY(std::optional<std::string> mode, db.pragma("journal_mode"));
  return mode && ascii_iequals(*mode, "wal");
}

}  // namespace telvo::core
