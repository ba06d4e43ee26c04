// The task snapshot: the one JSON description of a stored task that task answers and production
// answers carry ({contractVersion, taskId, revision, correlationId, state, cancellationRequested,
// recoveryDisposition, updatedAt, error?, result?}).
//
// Reads the runtimes under their own locks; any thread.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "core/text_keyed.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::provider_host {

struct RouteFacilities;

// The tasks that were active when the host started, as the host shares them with the families.
struct StartupTasks {
  std::set<std::string, std::less<>> active_ids;
};

// Where a snapshot learns that a task needs inspection ("recoveryDisposition").
struct TaskSnapshotSources {
  // Tasks that were active when the host started.
  std::set<std::string, std::less<>> needs_inspection;
  // Runtimes asked, in order, whether a task's persistence failed (acquisition, project commands).
  std::vector<std::shared_ptr<orchestrator::TaskRuntime>> inspected_runtimes;

  static TaskSnapshotSources of(const RouteFacilities& facilities);
};

// A listing's reading of the sources: every task that needs inspection, gathered once before the
// rows are read, so that a listing asks no runtime per task nor while it holds the task store.
struct TaskInspectionMarks {
  core::TextSet inspect_required;
};
TaskInspectionMarks inspection_marks(const TaskSnapshotSources& sources);

json::Value build_task_snapshot_json(const TaskSnapshotSources& sources, const orchestrator::StoredTask& task);
// The same from a task no longer needed: its texts and result are moved, not copied.
json::Value build_task_snapshot_json(const TaskSnapshotSources& sources, orchestrator::StoredTask&& task);

// The compact text of the same snapshot for a listed row, appended to `sink` without a tree: the
// bytes json::write_json_value gives of build_task_snapshot_json for that task.
void write_task_snapshot_json(const TaskInspectionMarks& marks, const orchestrator::TaskListingRow& row,
                              std::string& sink);
// The same for one stored task (task.get's answer, written without a tree).
void write_task_snapshot_json(const TaskSnapshotSources& sources, const orchestrator::StoredTask& task,
                              std::string& sink);

}  // namespace telvo::provider_host
