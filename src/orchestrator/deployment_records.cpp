#include "orchestrator/deployment_records.hpp"

#include <algorithm>

#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(DeploymentPurpose, "desktop_play", "pico_pcvr", "pc_avatar", "quest_avatar")
TELVO_JSON_ENUM(DeploymentTool, "slimevr", "vrct", "vrcx", "vrcs")
TELVO_JSON_ENUM(PicoRegion, "china_mainland", "other")
TELVO_JSON_ENUM(DeploymentAction, "retain", "manual_install", "inspect", "install_editor", "add_android_modules",
                "install_unity_cli", "install_steam", "install_pico_runtime", "install_official_tool")
TELVO_JSON_ENUM(DeploymentReason, "verified", "missing", "unsuitable", "detection_failed")
TELVO_JSON_ENUM(InstallerKind, "unity_cli", "hub_cli", "unity_cli_bootstrap")
TELVO_JSON_ENUM(EditorSource, "official", "zavoririz")
TELVO_JSON_ENUM(EditorEdition, "global", "china")
TELVO_JSON_ENUM(DeploymentActivityPhase, "resolving_source", "downloading", "verifying", "installing", "inspecting",
                "registering", "source_failed", "installation_failed", "cache_rejected")

TELVO_JSON_RECORD(DeploymentIntent, "DeploymentIntent", refuse_unknown,
                  field<&R::purposes>("purposes").defaulted(),
                  field<&R::tools>("tools").defaulted().omit_when_empty(),
                  field<&R::reinstall_tools>("reinstallTools").defaulted().omit_when_empty(),
                  field<&R::editor_root>("editorRoot"),
                  field<&R::use_mirrors>("useMirrors").defaulted(),
                  field<&R::pico_region>("picoRegion").null_refused().omit_when_absent())

TELVO_JSON_RECORD(DeploymentObservation, "DeploymentObservation", refuse_unknown,
                  field<&R::component>("component"),
                  field<&R::presence>("presence"),
                  field<&R::location>("location"),
                  field<&R::version>("version"))

TELVO_JSON_RECORD(DeploymentStep, "DeploymentStep", refuse_unknown,
                  field<&R::component>("component"),
                  field<&R::action>("action"),
                  field<&R::reason>("reason"),
                  field<&R::location>("location"),
                  field<&R::version>("version"),
                  field<&R::official_url>("officialUrl"))

TELVO_JSON_RECORD(DeploymentInstaller, "DeploymentInstaller", refuse_unknown,
                  field<&R::kind>("kind"),
                  field<&R::location>("location"),
                  field<&R::version>("version"),
                  field<&R::file_sha256>("fileSha256"),
                  field<&R::editor_root>("editorRoot"))

TELVO_JSON_RECORD(EditorDownloadPolicy, "EditorDownloadPolicy", refuse_unknown,
                  field<&R::region>("region"),
                  field<&R::mirrors_enabled>("mirrorsEnabled"),
                  field<&R::sources>("sources"),
                  field<&R::editor_editions>("editorEditions"),
                  field<&R::hub_fallback_url>("hubFallbackUrl"))

TELVO_JSON_RECORD(DeploymentPlan, "DeploymentPlan", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::intent>("intent"),
                  field<&R::steps>("steps"),
                  field<&R::digest>("digest"),
                  field<&R::prerequisites_ready>("prerequisitesReady"),
                  field<&R::installer>("installer"),
                  field<&R::download_policy>("downloadPolicy").defaulted().omit_when_absent())

TELVO_JSON_RECORD(DeploymentActivity, "DeploymentActivity", refuse_unknown,
                  field<&R::phase>("phase"),
                  field<&R::editor_version>("editorVersion").defaulted().omit_when_absent(),
                  field<&R::source>("source").defaulted().omit_when_absent(),
                  field<&R::completed_bytes>("completedBytes").defaulted().omit_when_absent(),
                  field<&R::total_bytes>("totalBytes").defaulted().omit_when_absent(),
                  field<&R::cause>("cause").defaulted().omit_when_absent())

namespace {

// Texts, booleans and enumerations only: nothing here can fail to write.
constexpr std::string_view kPlanWrites = "deployment plan parts always write";

template <typename T>
json::Value written_or_null(const std::optional<T>& record) {
  return record ? core::cant_fail(json::to_value(*record), kPlanWrites) : json::Value(nullptr);
}

}  // namespace

DeploymentIntent sort_deployment_intent(DeploymentIntent intent) {
  std::sort(intent.purposes.begin(), intent.purposes.end());
  std::sort(intent.tools.begin(), intent.tools.end());
  std::sort(intent.reinstall_tools.begin(), intent.reinstall_tools.end());
  return intent;
}

bool deployment_prerequisites_ready(const std::vector<DeploymentStep>& steps) {
  return std::all_of(steps.begin(), steps.end(),
                     [](const DeploymentStep& s) { return s.action == DeploymentAction::retain; });
}

std::string deployment_plan_digest(const DeploymentIntent& intent, const std::vector<DeploymentStep>& steps,
                                   const std::optional<DeploymentInstaller>& installer,
                                   const std::optional<EditorDownloadPolicy>& policy) {
  json::Array parts;
  parts.reserve(4);
  parts.push_back(core::cant_fail(json::to_value(intent), kPlanWrites));
  parts.push_back(core::cant_fail(json::to_value(steps), kPlanWrites));
  parts.push_back(written_or_null(installer));
  parts.push_back(written_or_null(policy));
  return core::sha256_hex(json::to_compact_string(json::Value(std::move(parts))));
}

}  // namespace telvo::orchestrator
