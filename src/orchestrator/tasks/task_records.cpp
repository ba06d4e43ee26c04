#include "orchestrator/tasks/task_records.hpp"

#include <array>
#include <cstdlib>

#include "core/hot_path.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(TaskState, "queued", "preparing", "running", "waiting_for_input", "paused",
                "succeeded", "succeeded_with_warnings", "failed", "cancelled")

TELVO_JSON_ENUM(TaskEventKind, "task.accepted", "task.stateChanged", "task.progressed",
                "task.cancellationRequested", "task.completed", "task.persistenceFailed")

TELVO_JSON_ENUM(CancellationOutcome, "requested", "already_requested", "already_terminal")

TELVO_JSON_RECORD(CommandAcceptedV1, "CommandAcceptedV1", skip_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::task_id>("taskId"),
                  field<&R::accepted_revision>("acceptedRevision"),
                  field<&R::initial_state>("initialState"))

TELVO_JSON_RECORD(StoredCancellationResult, "StoredCancellationResult", skip_unknown,
                  field<&R::task_id>("taskId"),
                  field<&R::revision>("revision"),
                  field<&R::state>("state"),
                  field<&R::outcome>("outcome"))

namespace {

constexpr std::array<std::string_view, 6> kStoredKindNames = {
    "accepted", "state_changed", "progress", "cancel_requested", "completed", "persistence_failed"};

}  // namespace

TELVO_HOT std::string_view task_state_name(TaskState state) { return json::enum_name(state); }

std::optional<TaskState> task_state_from_name(std::string_view name) {
  TaskState state{};
  if (!json::enum_from_name(name, state)) return std::nullopt;
  return state;
}

bool is_task_transition_allowed(TaskState from, TaskState to) {
  using S = TaskState;
  switch (from) {
    case S::queued:
      return to == S::preparing || to == S::cancelled;
    case S::preparing:
      return to == S::running || to == S::cancelled;
    case S::running:
      return to != S::queued && to != S::preparing && to != S::running;
    case S::waiting_for_input:
    case S::paused:
      return to == S::running || to == S::failed || to == S::cancelled;
    default:
      return false;
  }
}

std::string_view task_event_kind_stored_name(TaskEventKind kind) {
  return kStoredKindNames[static_cast<std::size_t>(kind)];
}

std::string_view task_event_kind_wire_name(TaskEventKind kind) { return json::enum_name(kind); }

std::optional<TaskEventKind> task_event_kind_from_stored_name(std::string_view name) {
  for (std::size_t i = 0; i < kStoredKindNames.size(); ++i) {
    if (kStoredKindNames[i] == name) return static_cast<TaskEventKind>(i);
  }
  return std::nullopt;
}

json::Value serialize_command_accepted_v1(const CommandAcceptedV1& receipt) {
  return core::cant_fail(json::to_value(receipt), "a command receipt always writes");
}

Result<CommandAcceptedV1, json::ReadError> deserialize_command_accepted_v1(json::Value value) {
  return json::from_value<CommandAcceptedV1>(std::move(value));
}

std::string write_stored_cancellation_result_json(const StoredCancellationResult& result) {
  return json::to_compact_string(
      core::cant_fail(json::to_value(result), "a cancellation result always writes"));
}

Result<StoredCancellationResult, json::ReadError> deserialize_stored_cancellation_result(
    std::string_view text) {
  return json::from_text<StoredCancellationResult>(text);
}

}  // namespace telvo::orchestrator
