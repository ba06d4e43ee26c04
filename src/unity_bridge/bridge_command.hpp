// The bridge command request: what the system asks the Unity editor to do on one project, as the
// editor package reads it from `.telvo/bridge/<commandId>.request.json`.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "unity_bridge/bridge_records.hpp"

namespace telvo::unity_bridge {

struct BridgePackageDependency {
  std::string package_id;
  std::string version;
  friend bool operator==(const BridgePackageDependency&, const BridgePackageDependency&) = default;
};
TELVO_JSON_DECLARE_RECORD(BridgePackageDependency);

// The first five texts are always written ("" when unused); the rest only when present, the
// lists only when not empty.
struct BridgePayload {
  std::string avatar_global_object_id;
  std::string avatar_armature_global_object_id;
  std::string outfit_global_object_id;
  std::string outfit_armature_global_object_id;
  std::string toggle_name;
  std::optional<std::string> source_package_path;
  std::optional<std::string> source_package_sha256;
  std::optional<std::string> manifest_sha256;
  std::optional<std::string> package_id;
  std::optional<std::string> package_display_name;
  std::optional<std::string> package_version;
  std::vector<BridgePackageDependency> package_dependencies;
  std::optional<std::string> staging_token;
  std::vector<std::string> expected_asset_paths;
  std::optional<std::string> plan_hash;
  std::optional<std::string> plan_schema_version;
  std::optional<std::string> plan_ref;
  std::optional<std::string> snapshot_id;
  friend bool operator==(const BridgePayload&, const BridgePayload&) = default;
};
TELVO_JSON_DECLARE_RECORD(BridgePayload);

struct BridgeCommand {
  std::uint8_t schema_version = 1;
  std::string command_id;
  BridgeCommandKind operation = BridgeCommandKind::inspect_project;
  std::string project_id;
  bool dry_run = true;
  std::optional<std::string> expected_project_fingerprint;  // left out when absent
  BridgePayload payload;
  friend bool operator==(const BridgeCommand&, const BridgeCommand&) = default;
};
TELVO_JSON_DECLARE_RECORD(BridgeCommand);

// The request file's text: indented by two spaces a level, no line feed after the last "}".
std::string bridge_request_text(const BridgeCommand& command);

}  // namespace telvo::unity_bridge
