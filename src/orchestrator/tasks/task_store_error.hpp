// The one error type of the task database (TaskStoreError) and the result of its operations
// (StoreResult): plain values, apart from the store so that those who only report or map its
// failures need not include it (orchestrator/tasks/sqlite_task_store.hpp). Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/result.hpp"
#include "orchestrator/tasks/task_records.hpp"

namespace telvo::core {
struct SqliteError;
struct PoisonError;
}
namespace telvo::json {
struct ReadError;
}

namespace telvo::orchestrator {

struct TaskStoreError {
  // SQLite's own error text, or the file system's when the folder cannot be made.
  struct Database {
    // (Constructors, not member initializers: a nested member initializer would keep the
    // variant below from being default-constructible inside this class.)
    Database() : sqlite_code(0), os_code(0) {}
    Database(std::string text) : message(std::move(text)), sqlite_code(0), os_code(0) {}
    Database(std::string text, int code, int os = 0) : message(std::move(text)), sqlite_code(code), os_code(os) {}
    std::string message;
    int sqlite_code;  // SQLite's primary result code when SQLite failed (core::sqlite_code), else 0
    int os_code;      // the errno class of the system's error beneath it, when known (core::SqliteError), else 0
  };
  struct Json {
    std::string message;
  };
  struct UnsupportedFormat {
    std::string format;
  };
  struct RevisionConflict {
    std::string task_id;
    std::uint64_t expected = 0;
  };
  struct UnknownTask {
    std::string task_id;
  };
  struct TerminalTask {
    std::string task_id;
  };
  struct InvalidTransition {
    std::string task_id;
    TaskState from = TaskState::queued;
    TaskState to = TaskState::queued;
  };
  struct IdempotencyConflict {
    std::string command_kind;
    std::string idempotency_key;
  };
  struct LeaseHeld {
    std::string project_identity;
    std::string owner_instance_id;
    std::uint64_t generation = 0;
    bool recovery_required = false;
  };
  struct LeaseFenceMismatch {
    std::string project_identity;
    std::uint64_t expected_generation = 0;
  };
  struct LeaseInspectionRequired {
    std::string project_identity;
  };
  struct CorruptValue {
    std::string field;
    std::string value;
  };
  // The connection mutex was poisoned by a thread that failed while holding it; the message is
  // "SQLite connection poisoned". A broken internal invariant, reported as a value.
  struct InvariantBreak {
    std::string message;
  };
  // A new task refused because an earlier new task's write ended without telling whether it wrote
  // (SqliteTaskStore::journal_healthy is false); nothing was written.
  struct JournalRecoveryRequired {};

  using Variant = std::variant<Database, Json, UnsupportedFormat, RevisionConflict, UnknownTask, TerminalTask,
                               InvalidTransition, IdempotencyConflict, LeaseHeld, LeaseFenceMismatch,
                               LeaseInspectionRequired, CorruptValue, InvariantBreak, JournalRecoveryRequired>;

  TaskStoreError() = default;
  template <typename V>
    requires std::is_constructible_v<Variant, V&&>
  TaskStoreError(V&& v) : value(std::forward<V>(v)) {}
  // The failures of the layers below convert implicitly, so that TELVO_TRY passes them on.
  TaskStoreError(const core::SqliteError& error);
  TaskStoreError(const json::ReadError& error);
  TaskStoreError(const core::PoisonError& error);

  template <typename V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  template <typename V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }

  // The display text, e.g. "task t-1 no longer has expected revision 3".
  std::string to_string() const;

  Variant value;
};

template <typename T>
using StoreResult = Result<T, TaskStoreError>;

// A task database failure because another connection holds the database: the same request may
// succeed later (core::is_held_by_another_connection of SQLite's code).
bool is_task_store_busy(const TaskStoreError& error);

// The code a service that hands its failures up as code texts gives a new task's failed write:
// "telvo.task.journal_recovery_required" for TaskStoreError::JournalRecoveryRequired, else
// `otherwise`.
std::string task_store_failure_code(const TaskStoreError& error, std::string_view otherwise);

}  // namespace telvo::orchestrator
