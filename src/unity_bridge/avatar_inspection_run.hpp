// The avatar inspection run: five dry-run bridge checks of one avatar in the user's Unity
// project, one per inspection dimension ("<id>-00".."<id>-04", project id "inspection-<id>"),
// turned into dimensions and an overall status and stored once as inspection evidence
// (orchestrator/documents/inspection_evidence.hpp). Beside the bridge runner it drives, as the
// lowest component that may use both the runner and the evidence store.
//
// submit_avatar_inspection_run may be called from any thread (the "inspection." family calls it
// on the frame loop's). The run is the body of the task it submits: it runs on that task's worker
// thread, one bridge run after the other, without progress reports and without looking at
// cancellation (each bridge run is bounded by the runner's budget). The run takes no lock of its
// own: every run has a fresh inspection id and the store writes a document once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/documents/document_store.hpp"
#include "orchestrator/tasks/task_records.hpp"
#include "unity_bridge/bridge_command.hpp"

namespace telvo::core {
class Clock;
}
namespace telvo::orchestrator {
class TaskRuntime;
}

namespace telvo::unity_bridge {

class BridgeRunner;

// What a run is given when it is submitted.
struct AvatarInspectionInputs {
  orchestrator::JobDocumentStore inspections;
  std::shared_ptr<BridgeRunner> bridge_runner;
  std::filesystem::path project_root;
  std::string editor_version;
  json::Value avatar_ref;  // the object as the request sent it
  std::string avatar_global_object_id;
  std::string correlation_id;
  std::shared_ptr<const core::Clock> clock;  // none: the system clock
};

// The command record of a run's task (the method that starts it), keyed by the avatar's global
// object id: the editor runs of the checks end with this process, and the record lets the next
// one close the task.
inline constexpr std::string_view kAvatarInspectionCommandKind = "inspection.requestRun";

BridgeCommand build_inspection_check_command(std::string command_id, std::string project_id,
                                             BridgeCommandKind operation, std::string avatar_global_object_id);

// {"kind": "inspection.requestRun", "inspectionId", "overallStatus"}, or the task's error:
// "telvo.inspection.bridge_failed" when no check got a result (nothing stored),
// "telvo.inspection.store_failed" with the store's message as "detail" when the evidence could
// not be stored.
Result<json::Value, core::AppErrorV1> run_avatar_inspection(const AvatarInspectionInputs& inputs);

// The task body: the run's result or error as the task's outcome.
Result<std::optional<json::Value>, core::AppErrorV1> run_inspection_task(const AvatarInspectionInputs& inputs);

// Submits the run as a plain task under the inputs' correlation id, with its command record;
// the receipt, or the runtime's refusal.
Result<orchestrator::CommandAcceptedV1, core::AppErrorV1> submit_avatar_inspection_run(
    orchestrator::TaskRuntime& runtime, AvatarInspectionInputs inputs);

}  // namespace telvo::unity_bridge
