// The records that the task runtime, the task store and the host share about tasks: the state
// of a task and its transition rule, the kind of a task event, the event itself, the receipt of
// a task-starting command and the stored answer of a cancellation command, with their JSON forms.
//
// Plain values and pure functions; any thread may use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::orchestrator {

// Active states come first: a state is active exactly when it is at most `paused`.
enum class TaskState : std::uint8_t {
  queued,
  preparing,
  running,
  waiting_for_input,
  paused,
  succeeded,
  succeeded_with_warnings,
  failed,
  cancelled,
};
TELVO_JSON_DECLARE_ENUM(TaskState);

// The stored, wire and message form of a state: "queued", ..., "cancelled".
std::string_view task_state_name(TaskState state);
std::optional<TaskState> task_state_from_name(std::string_view name);
inline bool is_active_state(TaskState state) { return state <= TaskState::paused; }
inline bool is_terminal_state(TaskState state) { return !is_active_state(state); }

// queued -> preparing, cancelled; preparing -> running, cancelled; running -> any state but
// queued, preparing and itself; waiting_for_input and paused -> running, failed, cancelled.
// Terminal states allow nothing.
bool is_task_transition_allowed(TaskState from, TaskState to);

// Written in JSON by its wire name ("task.stateChanged"); the task database keeps the stored
// name ("state_changed"). persistence_failed is only published, never journalled.
enum class TaskEventKind : std::uint8_t {
  accepted,
  state_changed,
  progressed,
  cancellation_requested,
  completed,
  persistence_failed,
};
TELVO_JSON_DECLARE_ENUM(TaskEventKind);

std::string_view task_event_kind_stored_name(TaskEventKind kind);
std::string_view task_event_kind_wire_name(TaskEventKind kind);
// Also maps "persistence_failed", which the database's check admits nowhere.
std::optional<TaskEventKind> task_event_kind_from_stored_name(std::string_view name);

// One change of one task, as journalled and as published to subscribers.
struct TaskEvent {
  std::string task_id;
  std::string occurred_at;
  std::string correlation_id;
  json::Value payload;
  std::uint64_t revision = 0;
  TaskEventKind kind = TaskEventKind::accepted;
  TaskState state = TaskState::queued;
};

// The receipt of a command that started a task.
struct CommandAcceptedV1 {
  std::uint8_t schema_version = 1;
  std::string task_id;
  std::uint64_t accepted_revision = 1;
  TaskState initial_state = TaskState::queued;

  friend bool operator==(const CommandAcceptedV1&, const CommandAcceptedV1&) = default;
};
TELVO_JSON_DECLARE_RECORD(CommandAcceptedV1);

json::Value serialize_command_accepted_v1(const CommandAcceptedV1& receipt);
Result<CommandAcceptedV1, json::ReadError> deserialize_command_accepted_v1(json::Value value);

enum class CancellationOutcome : std::uint8_t { requested, already_requested, already_terminal };
TELVO_JSON_DECLARE_ENUM(CancellationOutcome);

// The answer of a cancellation command, stored and replayed under its idempotency key.
struct StoredCancellationResult {
  std::string task_id;
  std::uint64_t revision = 0;
  TaskState state = TaskState::queued;
  CancellationOutcome outcome = CancellationOutcome::requested;

  friend bool operator==(const StoredCancellationResult&, const StoredCancellationResult&) = default;
};
TELVO_JSON_DECLARE_RECORD(StoredCancellationResult);

std::string write_stored_cancellation_result_json(const StoredCancellationResult& result);
Result<StoredCancellationResult, json::ReadError> deserialize_stored_cancellation_result(
    std::string_view text);

}  // namespace telvo::orchestrator
