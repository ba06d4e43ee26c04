// Read connections beside a store's one writing connection, so that a long read (a whole listing,
// written out as its rows are read) neither holds nor waits for the store's mutex.
//
// In WAL mode readers run beside the writer: a read transaction sees the database as it was when
// it began, whatever commits meanwhile, and the writer never waits for it. Outside WAL mode a
// reader would hold off every commit for the length of its read, so there the readers stay off
// and the store reads on its writing connection as before.
//
// Connections are opened when first needed (never creating the file; queries only) and kept for
// the next read, at most `kept` of them; a read beyond that opens one of its own and closes it
// after. Each connection is used by one thread at a time: it is lent whole with its transaction.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace telvo::core {

class SqliteReaders;

// One read transaction on a lent connection: every statement run through db() reads the same
// snapshot. Ending it (destroying it) ends the transaction and gives the connection back.
class ReadSnapshot {
 public:
  ReadSnapshot(ReadSnapshot&& other) noexcept;
  ReadSnapshot& operator=(ReadSnapshot&&) = delete;
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  ~ReadSnapshot();

  Connection& db() { return connection_; }
  // The connection, still inside its transaction, for a holder that gives it back itself.
  Connection release() &&;

 private:
  friend class SqliteReaders;
  ReadSnapshot(SqliteReaders* home, Connection connection);

  SqliteReaders* home_;
  Connection connection_;
};

class SqliteReaders {
 public:
  // Readers of the database file `path`, opened with `flags` (less create); `enabled` false
  // when the database is not in WAL mode, so that begin_snapshot gives nothing.
  SqliteReaders(std::filesystem::path path, OpenFlags flags, bool enabled, std::size_t kept = 2);
  SqliteReaders(const SqliteReaders&) = delete;
  SqliteReaders& operator=(const SqliteReaders&) = delete;

  bool enabled() const { return enabled_; }

  // A read transaction begun on a reader, its snapshot fixed by a first read; nothing when the
  // readers are off. Every snapshot must end before the readers go.
  SqliteResult<std::optional<ReadSnapshot>> begin_snapshot();
  // Ends the transaction of a released snapshot's connection and keeps it for the next read.
  void give_back(Connection connection);

 private:
  SqliteResult<Connection> take();

  std::filesystem::path path_;
  OpenFlags flags_;
  bool enabled_;
  std::size_t kept_;
  std::mutex mutex_;
  std::vector<Connection> idle_;  // under mutex_
};

// Whether `db` (the writing connection) keeps its database in WAL mode.
SqliteResult<bool> uses_write_ahead_log(Connection& db);

}  // namespace telvo::core
