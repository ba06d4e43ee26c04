// Deployment records: what the user asks the environment deployment to set up, and the plan that
// answers it (one step per component, the editor installer, the editor download policy and the
// digest that an execution must confirm).
//
// Plain values with their JSON tables and pure helpers; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "orchestrator/network_records.hpp"

namespace telvo::orchestrator {

enum class DeploymentPurpose : std::uint8_t { desktop_play, pico_pcvr, pc_avatar, quest_avatar };
TELVO_JSON_DECLARE_ENUM(DeploymentPurpose);

enum class DeploymentTool : std::uint8_t { slimevr, vrct, vrcx, vrcs };
TELVO_JSON_DECLARE_ENUM(DeploymentTool);

enum class PicoRegion : std::uint8_t { china_mainland, other };
TELVO_JSON_DECLARE_ENUM(PicoRegion);

enum class DeploymentAction : std::uint8_t {
  retain,
  manual_install,
  inspect,
  install_editor,
  add_android_modules,
  install_unity_cli,
  install_steam,
  install_pico_runtime,
  install_official_tool,
};
TELVO_JSON_DECLARE_ENUM(DeploymentAction);

enum class DeploymentReason : std::uint8_t { verified, missing, unsuitable, detection_failed };
TELVO_JSON_DECLARE_ENUM(DeploymentReason);

enum class InstallerKind : std::uint8_t { unity_cli, hub_cli, unity_cli_bootstrap };
TELVO_JSON_DECLARE_ENUM(InstallerKind);

enum class EditorSource : std::uint8_t { official, zavoririz };
TELVO_JSON_DECLARE_ENUM(EditorSource);

enum class EditorEdition : std::uint8_t { global, china };
TELVO_JSON_DECLARE_ENUM(EditorEdition);

enum class DeploymentActivityPhase : std::uint8_t {
  resolving_source,
  downloading,
  verifying,
  installing,
  inspecting,
  registering,
  source_failed,
  installation_failed,
  cache_rejected,
};
TELVO_JSON_DECLARE_ENUM(DeploymentActivityPhase);

// `tools` and `reinstallTools` are left out when empty, `picoRegion` when absent.
struct DeploymentIntent {
  std::vector<DeploymentPurpose> purposes;
  std::vector<DeploymentTool> tools;
  std::vector<DeploymentTool> reinstall_tools;
  std::string editor_root;
  bool use_mirrors = true;
  std::optional<PicoRegion> pico_region;
  friend bool operator==(const DeploymentIntent&, const DeploymentIntent&) = default;
};
TELVO_JSON_DECLARE_RECORD(DeploymentIntent);

// One component as the machine shows it; its presence takes the values of a step's reason.
struct DeploymentObservation {
  std::string component;
  DeploymentReason presence = DeploymentReason::missing;
  std::optional<std::string> location;
  std::optional<std::string> version;
  friend bool operator==(const DeploymentObservation&, const DeploymentObservation&) = default;
};
TELVO_JSON_DECLARE_RECORD(DeploymentObservation);

struct DeploymentStep {
  std::string component;
  DeploymentAction action = DeploymentAction::retain;
  DeploymentReason reason = DeploymentReason::verified;
  std::optional<std::string> location;
  std::optional<std::string> version;
  std::optional<std::string> official_url;
  friend bool operator==(const DeploymentStep&, const DeploymentStep&) = default;
};
TELVO_JSON_DECLARE_RECORD(DeploymentStep);

struct DeploymentInstaller {
  InstallerKind kind = InstallerKind::unity_cli;
  std::string location;
  std::string version;
  std::string file_sha256;
  std::string editor_root;
  friend bool operator==(const DeploymentInstaller&, const DeploymentInstaller&) = default;
};
TELVO_JSON_DECLARE_RECORD(DeploymentInstaller);

struct EditorDownloadPolicy {
  NetworkRegion region = NetworkRegion::unknown;
  bool mirrors_enabled = false;
  std::vector<EditorSource> sources;
  std::vector<EditorEdition> editor_editions;
  std::string hub_fallback_url;
  friend bool operator==(const EditorDownloadPolicy&, const EditorDownloadPolicy&) = default;
};
TELVO_JSON_DECLARE_RECORD(EditorDownloadPolicy);

struct DeploymentPlan {
  std::string schema_version = "telvo.environment-deployment/v0.1";
  DeploymentIntent intent;
  std::vector<DeploymentStep> steps;
  std::string digest;
  bool prerequisites_ready = false;
  std::optional<DeploymentInstaller> installer;
  std::optional<EditorDownloadPolicy> download_policy;
  friend bool operator==(const DeploymentPlan&, const DeploymentPlan&) = default;
};
TELVO_JSON_DECLARE_RECORD(DeploymentPlan);

// A progress report of an installer while a step runs; every key but `phase` is left out when
// absent.
struct DeploymentActivity {
  DeploymentActivityPhase phase = DeploymentActivityPhase::resolving_source;
  std::optional<std::string> editor_version;
  std::optional<EditorSource> source;
  std::optional<std::uint64_t> completed_bytes;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> cause;
  friend bool operator==(const DeploymentActivity&, const DeploymentActivity&) = default;
};
TELVO_JSON_DECLARE_RECORD(DeploymentActivity);

// The intent's three lists sorted by enumeration index, as a plan carries it.
DeploymentIntent sort_deployment_intent(DeploymentIntent intent);

// True when no step does anything but "retain" (so a plan without steps is ready).
bool deployment_prerequisites_ready(const std::vector<DeploymentStep>& steps);

// Lower-case hexadecimal SHA-256 of the compact JSON array [intent, steps, installer or null,
// download policy or null].
std::string deployment_plan_digest(const DeploymentIntent& intent, const std::vector<DeploymentStep>& steps,
                                   const std::optional<DeploymentInstaller>& installer,
                                   const std::optional<EditorDownloadPolicy>& policy);

}  // namespace telvo::orchestrator
