#include "orchestrator/deployment/deployment_planning.hpp"

#include <algorithm>

#include "orchestrator/deployment/deployment_codes.hpp"
#include "orchestrator/deployment/intent_validation.hpp"
#include "orchestrator/tool_descriptors.hpp"
#include "core/ascii.hpp"

namespace telvo::orchestrator {
namespace {

// Official pages; the host names are configuration, the paths fixed.
constexpr std::string_view kSteamAbout = "https://store.steampowered.com/about/";
constexpr std::string_view kVrchatStore = "https://store.steampowered.com/app/438100/";
constexpr std::string_view kSteamVrStore = "https://store.steampowered.com/app/250820/";
constexpr std::string_view kPicoChina = "https://www.picoxr.com/cn/software/pico-link";
constexpr std::string_view kPicoGlobal = "https://www.picoxr.com/global/software/pico-link";
constexpr std::string_view kUnityDownload = "https://unity.com/download";
constexpr std::string_view kUnityCliDocs = "https://docs.unity.com/en-us/unity-cli/use-unity-cli";
constexpr std::string_view kEditorRelease = "https://unity.com/releases/editor/whats-new/2022.3.22f1";

bool has_purpose(const DeploymentIntent& intent, DeploymentPurpose purpose) {
  return std::find(intent.purposes.begin(), intent.purposes.end(), purpose) != intent.purposes.end();
}

bool has_avatar_purpose(const DeploymentIntent& intent) {
  return has_purpose(intent, DeploymentPurpose::pc_avatar) || has_purpose(intent, DeploymentPurpose::quest_avatar);
}

bool is_lower_hex_64(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), core::is_lower_hex_digit);
}

bool installer_passes(const DeploymentInstaller& installer, const DeploymentIntent& intent) {
  return !installer.location.empty() && !installer.version.empty() && installer.editor_root == intent.editor_root &&
         is_lower_hex_64(installer.file_sha256);
}

// The one observation of `component`; null when none; an error when two or more.
Result<const DeploymentObservation*, std::string> observation_of(const std::vector<DeploymentObservation>& observations,
                                                                 std::string_view component) {
  const DeploymentObservation* found = nullptr;
  for (const DeploymentObservation& o : observations) {
    if (o.component != component) continue;
    if (found) return unexpected(std::string(deployment_codes::kAmbiguousObservation));
    found = &o;
  }
  return found;
}

bool installs_editor(const std::optional<DeploymentInstaller>& installer) {
  return installer && (installer->kind == InstallerKind::unity_cli || installer->kind == InstallerKind::hub_cli);
}

DeploymentAction missing_action(std::string_view component, const DeploymentIntent& intent,
                                const std::optional<DeploymentInstaller>& installer) {
  if (component == "steam") return DeploymentAction::install_steam;
  if (component == "unity_cli") {
    return installer && installer->kind == InstallerKind::unity_cli_bootstrap ? DeploymentAction::install_unity_cli
                                                                               : DeploymentAction::manual_install;
  }
  if (component == "unity_editor") {
    return installs_editor(installer) ? DeploymentAction::install_editor : DeploymentAction::manual_install;
  }
  if (component == "android_modules") {
    return installs_editor(installer) ? DeploymentAction::add_android_modules : DeploymentAction::manual_install;
  }
  if (component == "pico_runtime") {
    return intent.pico_region ? DeploymentAction::install_pico_runtime : DeploymentAction::manual_install;
  }
  return DeploymentAction::manual_install;
}

void take_location_and_version(DeploymentStep& step, const DeploymentObservation* observation) {
  if (!observation) return;
  step.location = observation->location;
  step.version = observation->version;
}

std::optional<std::string> page_or_null(std::string_view page) {
  if (page.empty()) return std::nullopt;
  return std::string(page);
}

}  // namespace

std::shared_ptr<DeploymentService> new_deployment_service(std::shared_ptr<DeploymentAdapter> adapter,
                                                          std::shared_ptr<TaskRuntime> runtime) {
  return std::make_shared<DeploymentService>(
      DeploymentService{std::move(adapter), std::move(runtime), std::make_shared<std::atomic<bool>>(false)});
}

std::vector<CatalogueEntry> deployment_catalogue(const DeploymentIntent& intent,
                                                 const std::optional<DeploymentInstaller>& installer) {
  std::vector<CatalogueEntry> entries;
  const bool desktop = has_purpose(intent, DeploymentPurpose::desktop_play);
  const bool pico = has_purpose(intent, DeploymentPurpose::pico_pcvr);
  if (desktop || pico) {
    entries.push_back({"steam", kSteamAbout});
    entries.push_back({"vrchat", kVrchatStore});
  }
  if (pico) {
    entries.push_back({"steamvr", kSteamVrStore});
    entries.push_back(
        {"pico_runtime", intent.pico_region == PicoRegion::china_mainland ? kPicoChina : kPicoGlobal});
  }
  if (has_avatar_purpose(intent)) {
    if (installer && installer->kind == InstallerKind::hub_cli) {
      entries.push_back({"unity_hub", kUnityDownload});
    } else {
      entries.push_back({"unity_cli", kUnityCliDocs});
    }
    entries.push_back({"unity_editor", kEditorRelease});
  }
  if (has_purpose(intent, DeploymentPurpose::quest_avatar)) entries.push_back({"android_modules", kUnityCliDocs});
  return entries;
}

std::string_view deployment_tool_page(DeploymentTool tool) {
  const std::string_view tool_id = json::enum_name(tool);
  const OfficialToolDescriptor* descriptor = find_official_tool(tool_id);
  return descriptor ? descriptor->project_page : std::string_view();
}

EditorDownloadPolicy new_editor_download_policy(DownloadRegion region, bool use_mirrors) {
  EditorDownloadPolicy policy;
  policy.region = region;
  policy.mirrors_enabled = use_mirrors;
  policy.sources = {EditorSource::official};
  if (use_mirrors) policy.sources.push_back(EditorSource::zavoririz);
  policy.editor_editions = {EditorEdition::global, EditorEdition::china};
  policy.hub_fallback_url = std::string(kHubFallbackUrl);
  return policy;
}

Result<DeploymentPlan, std::string> build_deployment_plan(const DeploymentIntent& intent,
                                                          const std::vector<DeploymentObservation>& observations,
                                                          const std::optional<DeploymentInstaller>& installer,
                                                          DownloadRegion region) {
  if (const auto code = validate_deployment_intent(intent)) return unexpected(std::string(*code));

  DeploymentPlan plan;
  if (has_avatar_purpose(intent)) {
    plan.download_policy = new_editor_download_policy(region, intent.use_mirrors);
    if (installer) {
      if (!installer_passes(*installer, intent)) {
        return unexpected(std::string(deployment_codes::kInvalidInstaller));
      }
      plan.installer = installer;
    }
  }

  for (const CatalogueEntry& entry : deployment_catalogue(intent, plan.installer)) {
    auto observation = observation_of(observations, entry.component);
    if (!observation) return unexpected(std::move(observation).error());
    const DeploymentObservation* seen = *observation;
    DeploymentStep step;
    step.component = std::string(entry.component);
    if (!seen) {
      step.action = DeploymentAction::inspect;
      step.reason = DeploymentReason::detection_failed;
    } else {
      step.reason = seen->presence;
      switch (seen->presence) {
        case DeploymentReason::verified: step.action = DeploymentAction::retain; break;
        case DeploymentReason::missing: step.action = missing_action(entry.component, intent, plan.installer); break;
        case DeploymentReason::unsuitable:
        case DeploymentReason::detection_failed: step.action = DeploymentAction::inspect; break;
      }
    }
    take_location_and_version(step, seen);
    if (step.action == DeploymentAction::install_unity_cli && plan.installer) {
      if (!step.location) step.location = plan.installer->location;
      if (!step.version) step.version = plan.installer->version;
    }
    step.official_url = std::string(entry.official_page);
    plan.steps.push_back(std::move(step));
  }

  plan.intent = sort_deployment_intent(intent);
  for (DeploymentTool tool : plan.intent.tools) {
    const std::string component(json::enum_name(tool));
    auto observation = observation_of(observations, component);
    if (!observation) return unexpected(std::move(observation).error());
    const DeploymentObservation* seen = *observation;
    DeploymentStep step;
    step.component = component;
    if (!seen) {
      step.action = DeploymentAction::inspect;
      step.reason = DeploymentReason::detection_failed;
    } else {
      step.reason = seen->presence;
      const bool reinstall = std::find(plan.intent.reinstall_tools.begin(), plan.intent.reinstall_tools.end(), tool) !=
                             plan.intent.reinstall_tools.end();
      switch (seen->presence) {
        case DeploymentReason::verified:
          step.action = reinstall ? DeploymentAction::install_official_tool : DeploymentAction::retain;
          break;
        case DeploymentReason::missing: step.action = DeploymentAction::install_official_tool; break;
        case DeploymentReason::unsuitable:
        case DeploymentReason::detection_failed: step.action = DeploymentAction::inspect; break;
      }
    }
    take_location_and_version(step, seen);
    step.official_url = page_or_null(deployment_tool_page(tool));
    plan.steps.push_back(std::move(step));
  }

  plan.digest = deployment_plan_digest(plan.intent, plan.steps, plan.installer, plan.download_policy);
  plan.prerequisites_ready = deployment_prerequisites_ready(plan.steps);
  return plan;
}

Result<DeploymentPlan, std::string> compute_deployment_plan(DeploymentAdapter& adapter, const DeploymentIntent& intent) {
  const DownloadRegion region = has_avatar_purpose(intent) ? adapter.detect_download_region() : DownloadRegion::unknown;
  auto observations = adapter.observe_deployment_environment(intent);
  if (!observations) return unexpected(std::move(observations).error());
  const std::optional<DeploymentInstaller> installer = adapter.resolve_deployment_installer(intent);
  return build_deployment_plan(intent, *observations, installer, region);
}

Result<DeploymentPlan, std::string> plan_deployment(const DeploymentService& service, const DeploymentIntent& intent) {
  if (const auto code = validate_deployment_intent(intent)) return unexpected(std::string(*code));
  return compute_deployment_plan(*service.adapter, intent);
}

}  // namespace telvo::orchestrator
