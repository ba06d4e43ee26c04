// The avatar inspection run: five dry-run bridge checks of one avatar in the user's Unity
// project, one per inspection dimension ("<id>-00".."<id>-04", project id "inspection-<id>"),
// turned into dimensions and an overall status and stored once as inspection evidence.
//
// The body of the task that "inspection.requestRun" submits: runs on that task's worker thread,
// one bridge run after the other, without progress reports and without looking at cancellation
// (each bridge run is bounded by the runner's budget).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/documents/document_store.hpp"
#include "unity_bridge/bridge_command.hpp"

namespace telvo::unity_bridge {
class BridgeRunner;
}
namespace telvo::core {
class Clock;
}

namespace telvo::provider_host {

struct AvatarInspectionInputs {
  orchestrator::JobDocumentStore inspections;
  std::shared_ptr<unity_bridge::BridgeRunner> bridge_runner;
  std::filesystem::path project_root;
  std::string editor_version;
  json::Value avatar_ref;  // the object as the request sent it
  std::string avatar_global_object_id;
  std::string correlation_id;
  std::shared_ptr<const core::Clock> clock;
};

unity_bridge::BridgeCommand build_inspection_check_command(std::string command_id, std::string project_id,
                                                           unity_bridge::BridgeCommandKind operation,
                                                           std::string avatar_global_object_id);

// {"kind": "inspection.requestRun", "inspectionId", "overallStatus"}, or the task's error.
Result<json::Value, core::AppErrorV1> run_avatar_inspection(const AvatarInspectionInputs& inputs);

}  // namespace telvo::provider_host
