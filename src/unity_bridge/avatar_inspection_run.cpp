#include "unity_bridge/avatar_inspection_run.hpp"

#include <array>
#include <cstdio>
#include <vector>

#include "core/time.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "orchestrator/documents/inspection_evidence.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "unity_bridge/bridge_records.hpp"
#include "unity_bridge/bridge_runner.hpp"

namespace telvo::unity_bridge {

namespace {

using orchestrator::InspectionDimensionKind;

struct InspectionCheck {
  InspectionDimensionKind kind;
  BridgeCommandKind operation;
  std::string_view basis;
};

constexpr std::array<InspectionCheck, 5> kChecks{{
    {InspectionDimensionKind::functional, BridgeCommandKind::validate_avatar, "bridge_typed_checks"},
    {InspectionDimensionKind::performance, BridgeCommandKind::analyze_performance, "bridge_local_estimate"},
    {InspectionDimensionKind::dependencies, BridgeCommandKind::inspect_avatar_references, "bridge_typed_checks"},
    {InspectionDimensionKind::lighting, BridgeCommandKind::inspect_lighting, "bridge_typed_checks"},
    {InspectionDimensionKind::upload_readiness, BridgeCommandKind::inspect_upload_readiness, "bridge_typed_checks"},
}};

constexpr std::string_view kPerformanceNote =
    "性能维 basis=bridge_local_estimate 为本地结构估算，不是 VRChat 官方性能等级。";

std::string inspection_note(const std::vector<std::string_view>& unobserved) {
  std::string note(kPerformanceNote);
  if (unobserved.empty()) return note;
  note += "本次未观测维度（";
  for (std::size_t i = 0; i < unobserved.size(); ++i) {
    if (i > 0) note += "、";
    note += unobserved[i];
  }
  note += "）以 unavailable 如实缺席。";
  return note;
}

core::AppErrorV1 run_error(std::string code, core::ErrorCategory category, std::string key,
                           const std::string& correlation_id) {
  return core::new_app_error(std::move(code), category, std::move(key), correlation_id);
}

}  // namespace

BridgeCommand build_inspection_check_command(std::string command_id, std::string project_id,
                                             BridgeCommandKind operation, std::string avatar_global_object_id) {
  BridgeCommand command;
  const bool v3 = operation == BridgeCommandKind::inspect_avatar_references ||
                  operation == BridgeCommandKind::inspect_lighting ||
                  operation == BridgeCommandKind::inspect_upload_readiness;
  command.schema_version = v3 ? 3 : 1;
  command.command_id = std::move(command_id);
  command.operation = operation;
  command.project_id = std::move(project_id);
  command.dry_run = true;
  command.payload.avatar_global_object_id = std::move(avatar_global_object_id);
  return command;
}

Result<json::Value, core::AppErrorV1> run_avatar_inspection(const AvatarInspectionInputs& inputs) {
  static const core::SystemClock system_clock;
  const core::Clock& clock = inputs.clock ? *inputs.clock : system_clock;
  const std::string inspection_id = orchestrator::new_uuid_v7_text();
  const MaterialTargetProject project{"inspection-" + inspection_id, inputs.project_root};

  json::Array operations;
  json::Array dimensions;
  std::vector<std::string_view> unobserved;
  for (std::size_t i = 0; i < kChecks.size(); ++i) {
    const InspectionCheck& check = kChecks[i];
    char index[3];
    std::snprintf(index, sizeof index, "%02zu", i);
    const std::string command_id = inspection_id + "-" + index;
    auto result = inputs.bridge_runner->run_bridge_command(
        project, build_inspection_check_command(command_id, project.project_id, check.operation,
                                                inputs.avatar_global_object_id));
    if (!result.has_value()) {
      unobserved.push_back(orchestrator::inspection_dimension_kind_name(check.kind));
      dimensions.push_back(orchestrator::build_inspection_check_entry(check.kind, check.basis, nullptr));
      continue;
    }
    json::Object summary;
    summary.insert("operation", json::Value(std::string(json::enum_name(check.operation))));
    summary.insert("commandId", json::Value(command_id));
    summary.insert("status", json::Value(std::string(json::enum_name(result->status))));
    operations.push_back(json::Value(std::move(summary)));
    const json::Value written = json::to_value(*result).value_or(json::Value());
    dimensions.push_back(orchestrator::build_inspection_check_entry(check.kind, check.basis, &written));
  }
  if (unobserved.size() == kChecks.size()) {
    return unexpected(run_error("telvo.inspection.bridge_failed", core::ErrorCategory::external_failure,
                                "errors.inspection.bridgeFailed", inputs.correlation_id));
  }
  const std::string overall(orchestrator::overall_inspection_status(dimensions));

  json::Object bridge;
  bridge.insert("editorVersion", json::Value(inputs.editor_version));
  bridge.insert("bridgeSchemaVersion", json::Value(std::uint64_t{3}));
  bridge.insert("operations", json::Value(std::move(operations)));
  json::Object document;
  document.insert("schemaVersion", json::Value(std::string(orchestrator::kInspectionEvidenceSchemaVersion)));
  document.insert("inspectionId", json::Value(inspection_id));
  document.insert("avatarRef", inputs.avatar_ref);
  document.insert("performedAt", json::Value(clock.now_timestamp()));
  document.insert("bridge", json::Value(std::move(bridge)));
  document.insert("dimensions", json::Value(std::move(dimensions)));
  document.insert("overallStatus", json::Value(overall));
  document.insert("note", json::Value(inspection_note(unobserved)));
  if (auto stored =
          orchestrator::store_inspection_document(inputs.inspections, inspection_id, json::Value(std::move(document)));
      !stored) {
    core::AppErrorV1 error = run_error("telvo.inspection.store_failed", core::ErrorCategory::internal,
                                       "errors.inspection.storeFailed", inputs.correlation_id);
    return unexpected(core::app_error_with_param(std::move(error), "detail", core::ParamValue(stored.error().message)));
  }
  json::Object result;
  result.insert("kind", json::Value(kAvatarInspectionCommandKind));
  result.insert("inspectionId", json::Value(inspection_id));
  result.insert("overallStatus", json::Value(overall));
  return json::Value(std::move(result));
}

Result<std::optional<json::Value>, core::AppErrorV1> run_inspection_task(const AvatarInspectionInputs& inputs) {
  TELVO_TRY(json::Value result, run_avatar_inspection(inputs));
  return std::optional<json::Value>(std::move(result));
}

Result<orchestrator::CommandAcceptedV1, core::AppErrorV1> submit_avatar_inspection_run(
    orchestrator::TaskRuntime& runtime, AvatarInspectionInputs inputs) {
  orchestrator::TaskSpec spec;
  spec.correlation_id = inputs.correlation_id;
  spec.command_record =
      orchestrator::CommandRecord{std::string(kAvatarInspectionCommandKind), inputs.avatar_global_object_id};
  spec.body = [inputs = std::move(inputs)](const orchestrator::TaskHandle&) { return run_inspection_task(inputs); };
  return runtime.submit_task_plain(std::move(spec));
}

}  // namespace telvo::unity_bridge
