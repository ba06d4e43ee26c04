#include "orchestrator/tasks/task_store_error.hpp"

#include "core/json_error.hpp"
#include "core/overloaded.hpp"
#include "core/sqlite.hpp"
#include "core/sync.hpp"

namespace telvo::orchestrator {

namespace {

std::string bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

TaskStoreError::TaskStoreError(const core::SqliteError& error)
    : value(Database{error.message, error.code, error.os_code}) {}
TaskStoreError::TaskStoreError(const json::ReadError& error) : value(Json{error.to_string()}) {}
TaskStoreError::TaskStoreError(const core::PoisonError& error)
    : value(InvariantBreak{error.message()}) {}

std::string TaskStoreError::to_string() const {
  return std::visit(
      core::Overloaded{
          [](const Database& e) { return "SQLite task store failed: " + e.message; },
          [](const Json& e) { return "SQLite task JSON failed: " + e.message; },
          [](const UnsupportedFormat& e) { return "unsupported SQLite task format " + e.format; },
          [](const RevisionConflict& e) {
            return "task " + e.task_id + " no longer has expected revision " +
                   std::to_string(e.expected);
          },
          [](const UnknownTask& e) { return "unknown task " + e.task_id; },
          [](const TerminalTask& e) { return "task " + e.task_id + " is terminal"; },
          [](const InvalidTransition& e) {
            return "task " + e.task_id + " cannot transition from " +
                   std::string(task_state_name(e.from)) + " to " +
                   std::string(task_state_name(e.to));
          },
          [](const IdempotencyConflict& e) {
            return "idempotency key " + e.idempotency_key + " was reused for a different " +
                   e.command_kind + " request";
          },
          [](const LeaseHeld& e) {
            return "project " + e.project_identity + " is held by " + e.owner_instance_id +
                   " at generation " + std::to_string(e.generation) +
                   " (recovery required: " + bool_text(e.recovery_required) + ")";
          },
          [](const LeaseFenceMismatch& e) {
            return "project " + e.project_identity + " no longer has lease generation " +
                   std::to_string(e.expected_generation);
          },
          [](const LeaseInspectionRequired& e) {
            return "project " + e.project_identity +
                   " requires inspection before lease release or takeover";
          },
          [](const CorruptValue& e) { return "invalid persisted " + e.field + ": " + e.value; },
          [](const InvariantBreak& e) { return e.message; },
          [](const JournalRecoveryRequired&) {
            return std::string("the task journal takes no new task until the provider starts again");
          },
      },
      value);
}

bool is_task_store_busy(const TaskStoreError& error) {
  const auto* database = error.get_if<TaskStoreError::Database>();
  return database != nullptr && core::is_held_by_another_connection(database->sqlite_code);
}

std::string task_store_failure_code(const TaskStoreError& error, std::string_view otherwise) {
  return std::string(error.is<TaskStoreError::JournalRecoveryRequired>() ? "telvo.task.journal_recovery_required"
                                                                         : otherwise);
}

}  // namespace telvo::orchestrator
