#include "core/hot_path.hpp"
#include "provider_host/families/shared/task_snapshot.hpp"

#include "core/app_error.hpp"
#include "core/json_write.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

namespace {

constexpr std::string_view kInspectRequired = "inspect_required";
constexpr std::string_view kNoRecovery = "none";

std::string_view recovery_disposition(const TaskSnapshotSources& sources, const std::string& task_id) {
  if (!sources.needs_inspection.empty() && sources.needs_inspection.count(task_id) != 0) return kInspectRequired;
  for (const auto& runtime : sources.inspected_runtimes) {
    if (runtime && runtime->task_persistence_failed(task_id)) return kInspectRequired;
  }
  return kNoRecovery;
}

bool has_succeeded(orchestrator::TaskState state) {
  return state == orchestrator::TaskState::succeeded || state == orchestrator::TaskState::succeeded_with_warnings;
}

json::Value snapshot_with_disposition(std::string_view disposition, orchestrator::StoredTask&& task) {
  json::Object out;
  out.reserve(10);
  out.insert("contractVersion", json::Value("0.1"));
  out.insert("taskId", json::Value(std::move(task.task_id)));
  out.insert("revision", json::Value(task.revision));
  out.insert("correlationId", json::Value(std::move(task.correlation_id)));
  out.insert("state", json::Value(orchestrator::task_state_name(task.state)));
  out.insert("cancellationRequested", json::Value(task.cancel_requested));
  out.insert("recoveryDisposition", json::Value(disposition));
  out.insert("updatedAt", json::Value(std::move(task.updated_at)));
  if (task.error) out.insert("error", core::serialize_app_error_v1(*task.error));
  if (has_succeeded(task.state) && task.result && !task.result->is_null()) out.insert("result", std::move(*task.result));
  return json::Value(std::move(out));
}

}  // namespace

TaskInspectionMarks inspection_marks(const TaskSnapshotSources& sources) {
  TaskInspectionMarks marks;
  marks.inspect_required.insert(sources.needs_inspection.begin(), sources.needs_inspection.end());
  for (const auto& runtime : sources.inspected_runtimes) {
    if (!runtime) continue;
    for (std::string& task_id : runtime->persistence_failed_task_ids()) marks.inspect_required.insert(std::move(task_id));
  }
  return marks;
}

TaskSnapshotSources TaskSnapshotSources::of(const RouteFacilities& facilities) {
  TaskSnapshotSources sources;
  if (auto startup = facilities.part<StartupTasks>()) sources.needs_inspection = startup->active_ids;
  for (const auto& runtime : {facilities.runtimes.acquisition, facilities.runtimes.project_commands}) {
    if (runtime) sources.inspected_runtimes.push_back(runtime);
  }
  return sources;
}

json::Value build_task_snapshot_json(const TaskSnapshotSources& sources, const orchestrator::StoredTask& task) {
  return build_task_snapshot_json(sources, orchestrator::StoredTask(task));
}

json::Value build_task_snapshot_json(const TaskSnapshotSources& sources, orchestrator::StoredTask&& task) {
  const std::string_view disposition = recovery_disposition(sources, task.task_id);
  return snapshot_with_disposition(disposition, std::move(task));
}

namespace {

// The snapshot's members up to `updatedAt`, whose value follows.
TELVO_HOT void write_snapshot_head(std::string_view task_id, std::uint64_t revision, std::string_view correlation_id,
                                   orchestrator::TaskState state, bool cancel_requested, std::string_view disposition,
                                   std::string& sink) {
  sink.append(R"({"contractVersion":"0.1","taskId":)");
  json::write_json_string(task_id, sink);
  sink.append(R"(,"revision":)");
  json::write_json_u64(revision, sink);
  sink.append(R"(,"correlationId":)");
  json::write_json_string(correlation_id, sink);
  sink.append(R"(,"state":)");
  json::write_json_string(orchestrator::task_state_name(state), sink);
  sink.append(cancel_requested ? R"(,"cancellationRequested":true)" : R"(,"cancellationRequested":false)");
  sink.append(R"(,"recoveryDisposition":)");
  json::write_json_string(disposition, sink);
  sink.append(R"(,"updatedAt":)");
}

}  // namespace

TELVO_HOT void write_task_snapshot_json(const TaskSnapshotSources& sources, const orchestrator::StoredTask& task,
                                        std::string& sink) {
  write_snapshot_head(task.task_id, task.revision, task.correlation_id, task.state, task.cancel_requested,
                      recovery_disposition(sources, task.task_id), sink);
  json::write_json_string(task.updated_at, sink);
  if (task.error) {
    sink.append(R"(,"error":)");
    json::write_json_value(core::serialize_app_error_v1(*task.error), sink);
  }
  if (has_succeeded(task.state) && task.result && !task.result->is_null()) {
    sink.append(R"(,"result":)");
    json::write_json_value(*task.result, sink);
  }
  sink.push_back('}');
}

void write_task_snapshot_json(const TaskInspectionMarks& marks, const orchestrator::TaskListingRow& row,
                              std::string& sink) {
  const bool marked = !marks.inspect_required.empty() && marks.inspect_required.contains(row.task_id);
  write_snapshot_head(row.task_id, row.revision, row.correlation_id, row.state, row.cancel_requested,
                      marked ? kInspectRequired : kNoRecovery, sink);
  json::write_json_string(row.updated_at, sink);
  if (row.error) {
    sink.append(R"(,"error":)");
    json::write_json_value(core::serialize_app_error_v1(*row.error), sink);
  }
  if (has_succeeded(row.state) && row.result_json && *row.result_json != "null") {
    sink.append(R"(,"result":)");
    sink.append(*row.result_json);
  }
  sink.push_back('}');
}

}  // namespace telvo::provider_host
