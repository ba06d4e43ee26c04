// The point reads' last answers (load_task_without_waiting), given again without running SQLite
// while the database is unchanged.
//
// "Unchanged" is told by SQLite's WAL-index header, the first 48 bytes of the -shm file's shared
// memory, held there twice: every commit of any connection of any program changes it (its frame
// count and checksums; a restarted log its salts; a change counter besides), and a checkpoint
// changes nothing a reader sees. Each answer is kept with the header as it was read before the
// read's statement ran, so the statement's snapshot is at least that new: a commit in between
// only makes the next check miss, never gives an old answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/sqlite.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::orchestrator {

using WalIndexHeader = std::array<std::uint8_t, 48>;

// The two copies of the header, as read one after the other.
struct WalIndexCopies {
  WalIndexHeader first{};
  WalIndexHeader second{};
};

// The copies as `db`'s shared memory holds them now, read through its VFS file and never written;
// none when the connection has no shared memory mapped for "main" (a VFS without it, a closed
// connection). Only for a connection in WAL mode with normal locking that has read once, so that
// SQLite itself has mapped the memory: on another it would map it.
std::optional<WalIndexCopies> read_wal_index_copies(const core::Connection& db);
// The same through the connection's "main" VFS file (Connection::main_database_file), when the
// caller kept it: it is the pager's, made and freed with the connection. The shared memory is
// asked of it every time, since SQLite may unmap and remap it.
std::optional<WalIndexCopies> read_wal_index_copies(sqlite3_file* file);

// The header both copies agree on; none while a writer is changing it (the copies differ) or
// before the index was first built (its isInit byte is 0).
std::optional<WalIndexHeader> settled_wal_index_header(const WalIndexCopies& copies);

// Whether `db`, after a read, keeps its WAL index in shared memory: WAL mode with normal locking.
// An exclusive locking mode keeps it in the connection's own memory.
core::SqliteResult<bool> keeps_wal_index_in_shared_memory(core::Connection& db);

// A few point reads' answers (a task or "no such task"), each with the header read before it.
// A task whose stored texts are larger than kLargestKeptRow is not kept, so the memory stays small.
class PointReadAnswers {
 public:
  static constexpr std::size_t kKept = 4;
  static constexpr std::size_t kLargestKeptRow = 64 * 1024;

  // The answer kept for `task_id` with exactly `header`; none otherwise.
  const std::optional<StoredTask>* find(std::string_view task_id, const WalIndexHeader& header) const;
  // Keeps `answer` for `task_id`, in place of an older answer for it or of the oldest kept.
  void keep(std::string_view task_id, const WalIndexHeader& header, const std::optional<StoredTask>& answer);
  // Drops every kept answer: after a failed read, nothing of the connection's past is trusted.
  void forget();

 private:
  struct Entry {
    std::string task_id;
    WalIndexHeader header{};
    std::optional<StoredTask> answer;
    bool used = false;
  };
  std::array<Entry, kKept> entries_;
  std::size_t next_ = 0;  // the slot the next new id takes
};

}  // namespace telvo::orchestrator
