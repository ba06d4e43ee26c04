// Records of the Unity editor bridge: the kinds of bridge commands, the result file the editor
// writes for one command (with its step receipts and resolved sources), and the result of a
// material execution task.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "orchestrator/diagnostic.hpp"

namespace telvo::unity_bridge {

enum class BridgeCommandKind : std::uint8_t {
  inspect_project,
  import_unity_package,
  materialize_extracted_package,
  create_local_vpm_package,
  validate_asset_paths,
  identify_assets,
  install_outfit,
  create_toggle,
  validate_avatar,
  analyze_performance,
  execute_production_job,
  restore_project,
  inspect_avatar_references,
  inspect_lighting,
  inspect_upload_readiness,
  build_preview,
  kelm_prepare,
  kelm_inspect,
  kelm_assemble,
  kelm_turntable,
  kelm_sdk_fix,
  kelm_texture_import,
  kelm_ft_patch,
  kelm_outfit_remove,
  kelm_optimizer,
};
TELVO_JSON_DECLARE_ENUM(BridgeCommandKind);

enum class UnityResultStatus : std::uint8_t { succeeded, failed, rejected };
TELVO_JSON_DECLARE_ENUM(UnityResultStatus);

enum class UnityStepStatus : std::uint8_t { pending, executed, failed, skipped };
TELVO_JSON_DECLARE_ENUM(UnityStepStatus);

enum class ResolvedSourceKind : std::uint8_t { original, generated_vpm };
TELVO_JSON_DECLARE_ENUM(ResolvedSourceKind);

struct UnityResolvedSource {
  ResolvedSourceKind source_kind = ResolvedSourceKind::original;
  std::string artifact_sha256;
  std::optional<std::string> warehouse_item_id;  // left out when absent
  friend bool operator==(const UnityResolvedSource&, const UnityResolvedSource&) = default;
};
TELVO_JSON_DECLARE_RECORD(UnityResolvedSource);

struct UnityStepReceipt {
  std::string kind;  // the step's own text
  UnityStepStatus status = UnityStepStatus::pending;
  std::optional<std::string> warning;                  // left out when absent
  std::optional<UnityResolvedSource> resolved_source;  // left out when absent
  friend bool operator==(const UnityStepReceipt&, const UnityStepReceipt&) = default;
};
TELVO_JSON_DECLARE_RECORD(UnityStepReceipt);

// Six keys at least; `steps` is left out when empty, the last four when absent.
struct UnityResult {
  std::uint8_t schema_version = 1;
  std::string command_id;
  UnityResultStatus status = UnityResultStatus::succeeded;
  std::vector<std::string> changed_paths;
  std::vector<orchestrator::Diagnostic> diagnostics;
  json::Value data;
  std::vector<UnityStepReceipt> steps;
  std::optional<bool> replayed;
  std::optional<std::string> snapshot_id;
  std::optional<std::string> restored_from;
  std::optional<std::string> project_fingerprint_before;
  friend bool operator==(const UnityResult&, const UnityResult&) = default;
};
TELVO_JSON_DECLARE_RECORD(UnityResult);

enum class MaterialTaskStatus : std::uint8_t { succeeded, cancelled, failed };
TELVO_JSON_DECLARE_ENUM(MaterialTaskStatus);

enum class MaterialRollback : std::uint8_t { not_needed, restored, failed };
TELVO_JSON_DECLARE_ENUM(MaterialRollback);

// The completion result of a material execution task.
struct MaterialTaskResult {
  std::string plan_id;
  MaterialTaskStatus status = MaterialTaskStatus::succeeded;
  std::optional<std::string> error_code;
  MaterialRollback rollback = MaterialRollback::not_needed;
  std::optional<std::string> build_record_id;
  bool replayed = false;
  friend bool operator==(const MaterialTaskResult&, const MaterialTaskResult&) = default;
};
TELVO_JSON_DECLARE_RECORD(MaterialTaskResult);

}  // namespace telvo::unity_bridge
