#include "project_manager/installers/system_deployment_adapter.hpp"

#include <algorithm>
#include <array>

#include "core/encoding.hpp"
#include "core/file.hpp"
#include "core/json_codec.hpp"
#include "core/utf16.hpp"
#include "orchestrator/deployment/deployment_planning.hpp"
#include "orchestrator/deployment/intent_validation.hpp"
#include "orchestrator/environment/editor_verification.hpp"
#include "orchestrator/environment/play_software.hpp"
#include "platform/known_folders.hpp"
#include "project_manager/installers/deployment_mutex.hpp"
#include "project_manager/installers/executable_presence.hpp"
#include "project_manager/installers/install_paths.hpp"
#include "project_manager/installers/installed_tools.hpp"
#include "project_manager/installers/installer_codes.hpp"
#include "project_manager/installers/unity_cli.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
namespace codes = installer_codes;
using orchestrator::DeploymentAction;
using orchestrator::DeploymentActivity;
using orchestrator::DeploymentActivityPhase;
using orchestrator::DeploymentActivitySink;
using orchestrator::DeploymentInstaller;
using orchestrator::DeploymentIntent;
using orchestrator::DeploymentObservation;
using orchestrator::DeploymentPurpose;
using orchestrator::DeploymentReason;
using orchestrator::DeploymentStep;
using orchestrator::InstallerKind;

namespace {

constexpr int kVerificationAttempts = 16;
constexpr std::array<std::string_view, 4> kAndroidModuleFiles = {
    "SDK/platform-tools/adb.exe", "NDK/source.properties", "OpenJDK/bin/java.exe",
    "UnityEditor.Android.Extensions.dll"};

bool has_avatar_purpose(const DeploymentIntent& intent) {
  return std::any_of(intent.purposes.begin(), intent.purposes.end(), [](DeploymentPurpose p) {
    return p == DeploymentPurpose::pc_avatar || p == DeploymentPurpose::quest_avatar;
  });
}

bool player_file_present(const fs::path& path) {
  auto status = core::file_status(path);
  return status.has_value() && status->type == core::EntryType::File;
}

const DeploymentObservation& choose_editor(const std::vector<DeploymentObservation>& candidates) {
  for (std::string_view wanted : {orchestrator::kGlobalEditorVersion, orchestrator::kChinaEditorVersion}) {
    for (const DeploymentObservation& candidate : candidates) {
      if (candidate.presence == DeploymentReason::verified && candidate.version == wanted) return candidate;
    }
  }
  return candidates.front();
}

// The component an action installs, as the observation names it.
std::string verified_component(const DeploymentStep& step) {
  switch (step.action) {
    case DeploymentAction::install_editor: return "unity_editor";
    case DeploymentAction::add_android_modules: return "android_modules";
    case DeploymentAction::install_unity_cli: return "unity_cli";
    case DeploymentAction::install_steam: return "steam";
    case DeploymentAction::install_pico_runtime: return "pico_runtime";
    default: return step.component;
  }
}

bool verified_once(DeploymentAction action) {
  return action == DeploymentAction::install_editor || action == DeploymentAction::add_android_modules ||
         action == DeploymentAction::install_unity_cli;
}

// An empty or relative root would put the caches under the working folder.
bool usable_root(const fs::path& root) { return !root.empty() && root.is_absolute(); }

}  // namespace

SystemDeploymentAdapter::SystemDeploymentAdapter(DeploymentAdapterParts parts)
    : parts_(std::move(parts)),
      verifier_(parts_.verifier != nullptr ? *parts_.verifier : platform::system_signature_verifier()),
      versions_(parts_.versions != nullptr ? *parts_.versions : platform::system_file_version_source()),
      region_cache_(parts_.http, parts_.pins.region_trace_url, parts_.clock) {}

orchestrator::DownloadRegion SystemDeploymentAdapter::detect_download_region() {
  return region_cache_.detect_download_region();
}

UnityCliBootstrap SystemDeploymentAdapter::bootstrap() const {
  return UnityCliBootstrap{parts_.pins.unity_cli, verifier_, parts_.http.get(), *parts_.clock};
}

std::vector<DeploymentObservation> SystemDeploymentAdapter::observe(const DeploymentIntent& intent) {
  std::vector<DeploymentObservation> observations =
      observations_from_play_software(orchestrator::read_play_software_facts(parts_.probe));

  // The editor root is a Windows path text; the probe's mapper names its folder here.
  const std::optional<fs::path> mapped = orchestrator::native_path(parts_.probe, intent.editor_root);
  const fs::path editor_root = mapped.value_or(fs::path());
  const std::array<std::string_view, 2> versions = {orchestrator::kGlobalEditorVersion,
                                                    orchestrator::kChinaEditorVersion};
  std::vector<DeploymentObservation> candidates;
  if (mapped) {
    candidates = orchestrator::observe_editor_candidates(editor_root, versions, versions_);
  } else {
    for (std::string_view version : versions) {
      candidates.push_back(DeploymentObservation{"unity_editor", DeploymentReason::missing,
                                                 intent.editor_root + "\\" + std::string(version), std::string(version)});
    }
  }
  const DeploymentObservation& editor = choose_editor(candidates);

  const fs::path editor_folder = editor.location && mapped ? core::path_from_utf8(*editor.location) : editor_root / "2022.3.22f1";
  const fs::path player = editor_folder / "Editor" / "Data" / "PlaybackEngines" / "AndroidPlayer";
  bool complete = mapped.has_value();
  for (std::string_view file : kAndroidModuleFiles) {
    if (!complete) break;
    if (!player_file_present(player / core::path_from_utf8(file))) {
      complete = false;
      break;
    }
  }
  DeploymentObservation modules;
  modules.component = "android_modules";
  modules.presence = complete && editor.presence == DeploymentReason::verified ? DeploymentReason::verified
                                                                              : DeploymentReason::missing;
  modules.location = core::path_utf8_lossy(player);
  modules.version = editor.version;
  observations.push_back(std::move(modules));
  observations.push_back(editor);

  if (has_avatar_purpose(intent)) {
    const UnityCliContext cli{*parts_.runner, verifier_};
    std::optional<DeploymentInstaller> winner;
    std::optional<fs::path> existing;
    for (const fs::path& candidate : parts_.unity_cli_candidates) {
      if (!winner) winner = probe_unity_cli(cli, candidate, InstallerKind::unity_cli, intent.editor_root);
      if (!existing && core::file_status(candidate).has_value()) existing = candidate;
    }
    DeploymentObservation observation;
    observation.component = "unity_cli";
    if (winner) {
      observation.presence = DeploymentReason::verified;
      observation.location = winner->location;
      observation.version = winner->version;
    } else if (existing) {
      observation.presence = DeploymentReason::unsuitable;
      observation.location = core::path_utf8_lossy(*existing);
    } else {
      observation.presence = DeploymentReason::missing;
    }
    observations.push_back(std::move(observation));
  }

  for (orchestrator::DeploymentTool tool : intent.tools) {
    const std::string_view id = json::enum_name(tool);
    const orchestrator::OfficialToolDescriptor* descriptor = orchestrator::find_official_tool(id);
    if (descriptor == nullptr) continue;
    observations.push_back(observe_official_tool(parts_.probe, list_tool_fallback_folders(id, parts_.env), *descriptor));
  }
  return observations;
}

Result<std::vector<DeploymentObservation>, std::string> SystemDeploymentAdapter::observe_deployment_environment(
    const DeploymentIntent& intent) {
  return observe(intent);
}

std::optional<DeploymentInstaller> SystemDeploymentAdapter::resolve_deployment_installer(const DeploymentIntent& intent) {
  if (!has_avatar_purpose(intent)) return std::nullopt;
  const UnityCliContext cli{*parts_.runner, verifier_};
  auto first_fit_cli = [&]() -> std::optional<DeploymentInstaller> {
    for (const fs::path& candidate : parts_.unity_cli_candidates) {
      if (auto installer = probe_unity_cli(cli, candidate, InstallerKind::unity_cli, intent.editor_root)) return installer;
    }
    return std::nullopt;
  };
  const std::optional<fs::path> mapped = orchestrator::native_path(parts_.probe, intent.editor_root);
  const bool root_fits = mapped && check_install_location(*mapped);
  if (root_fits) {
    if (auto installer = first_fit_cli()) return installer;
  }
  if (usable_root(parts_.provider_data_root)) {
    if (auto planned = plan_unity_cli_bootstrap(parts_.provider_data_root, intent.editor_root, bootstrap())) {
      return planned;
    }
  }
  std::optional<std::string> hub;
  for (const auto& record : orchestrator::read_play_software_facts(parts_.probe)) {
    if (record.check_id != "unity_hub") continue;
    if (record.presence == orchestrator::DetectionPresence::detected && record.facts.is_object()) {
      const json::Value* exe = record.facts.as_object().find("exe");
      if (exe != nullptr && exe->is_string()) hub = exe->as_string();
    }
    break;
  }
  if (!root_fits) return std::nullopt;
  if (auto installer = first_fit_cli()) return installer;
  if (!hub) return std::nullopt;
  const fs::path hub_program = orchestrator::native_path(parts_.probe, *hub).value_or(core::path_from_utf8(*hub));
  return probe_unity_cli(cli, hub_program, InstallerKind::hub_cli, intent.editor_root);
}

std::optional<std::string> SystemDeploymentAdapter::run_installer(const DeploymentIntent& intent,
                                                                  const DeploymentStep& step,
                                                                  const std::optional<DeploymentInstaller>& installer,
                                                                  DeploymentActivitySink& sink) {
  switch (step.action) {
    case DeploymentAction::install_editor:
    case DeploymentAction::add_android_modules:
    case DeploymentAction::install_unity_cli: {
      if (!installer) return std::string(codes::kInstallerUnavailable);
      if (!windows_paths_equal(intent.editor_root, installer->editor_root)) return std::string(codes::kPlanChanged);
      if (!usable_root(parts_.provider_data_root)) return std::string(codes::kInvalidLocation);
      if (step.action == DeploymentAction::install_unity_cli) {
        return bootstrap_unity_cli(parts_.provider_data_root, *installer, bootstrap());
      }
      const orchestrator::EditorDownloadPolicy policy =
          orchestrator::new_editor_download_policy(detect_download_region(), intent.use_mirrors);
      const std::optional<fs::path> editor_root = orchestrator::native_path(parts_.probe, intent.editor_root);
      const EditorInstallation install_editor =
          [&](const orchestrator::EditorDownloadPolicy& chosen, DeploymentProgressSink& progress)
          -> Result<fs::path, std::string> {
        if (!editor_root) return unexpected(std::string(codes::kInvalidLocation));
        const EditorInstallerTools tools{parts_.pins.editor, verifier_, parts_.http.get(), *parts_.launcher, versions_,
                                         *parts_.clock};
        return install_unity_editor(parts_.provider_data_root, *editor_root, chosen, tools, progress);
      };
      const UnityCliContext cli{*parts_.runner, verifier_};
      return install_through_unity_cli(
          cli, UnityCliStep{step.action, *installer, policy, parts_.pins.editor_dry_run_checksum}, install_editor, sink);
    }
    case DeploymentAction::install_steam:
      if (!usable_root(parts_.provider_data_root)) return std::string(codes::kInvalidLocation);
      if (parts_.installers.steam) return parts_.installers.steam(sink);
      return install_steam_client(
          parts_.provider_data_root,
          SteamInstaller{parts_.pins.steam, verifier_, parts_.http.get(), *parts_.launcher, *parts_.clock}, sink);
    case DeploymentAction::install_pico_runtime:
      if (!intent.pico_region) return std::string(codes::kInvalidIntent);
      if (!usable_root(parts_.provider_data_root)) return std::string(codes::kInvalidLocation);
      if (parts_.installers.pico) return parts_.installers.pico(*intent.pico_region, sink);
      return install_pico_connect(
          parts_.provider_data_root,
          *intent.pico_region == orchestrator::PicoRegion::china_mainland ? parts_.pins.pico_china
                                                                           : parts_.pins.pico_other,
          VendorInstallerTools{verifier_, parts_.http.get(), *parts_.launcher, *parts_.clock, parts_.runner.get()}, sink);
    case DeploymentAction::install_official_tool: {
      const bool listed = std::any_of(intent.tools.begin(), intent.tools.end(), [&](orchestrator::DeploymentTool tool) {
        return json::enum_name(tool) == step.component;
      });
      if (!listed) return std::string(codes::kInvalidIntent);
      if (!usable_root(parts_.provider_data_root)) return std::string(codes::kInvalidLocation);
      if (parts_.installers.tool) return parts_.installers.tool(step.component, sink);
      ToolInstallerSetup setup;
      setup.redirect_hosts = parts_.pins.tool_redirect_hosts;
      setup.processes = parts_.processes.get();
      return install_official_tool(
          parts_.provider_data_root, step.component, setup,
          VendorInstallerTools{verifier_, parts_.http.get(), *parts_.launcher, *parts_.clock, parts_.runner.get()}, sink);
    }
    case DeploymentAction::retain:
    case DeploymentAction::manual_install:
    case DeploymentAction::inspect:
      break;
  }
  return std::string(codes::kActionRefused);
}

bool SystemDeploymentAdapter::verified_now(const DeploymentIntent& intent, const std::string& component) {
  const std::vector<DeploymentObservation> observations = observe(intent);
  return std::any_of(observations.begin(), observations.end(), [&](const DeploymentObservation& o) {
    return o.component == component && o.presence == DeploymentReason::verified;
  });
}

std::optional<std::string> SystemDeploymentAdapter::verify_with_retries(const DeploymentIntent& intent,
                                                                        const std::string& component,
                                                                        DeploymentActivitySink& sink) {
  DeploymentActivity inspecting;
  inspecting.phase = DeploymentActivityPhase::inspecting;
  inspecting.source = orchestrator::EditorSource::official;
  if (auto code = sink.report_activity(inspecting)) return code;
  for (int attempt = 1;; ++attempt) {
    if (verified_now(intent, component)) return std::nullopt;
    if (attempt == kVerificationAttempts) return std::string(codes::kVerificationFailed);
    parts_.clock->sleep_for(std::chrono::seconds(1));
    if (auto code = sink.report_activity(inspecting)) return code;
  }
}

std::optional<std::string> SystemDeploymentAdapter::run_deployment_step(
    const DeploymentIntent& intent, const DeploymentStep& step, const std::optional<DeploymentInstaller>& installer,
    DeploymentActivitySink& sink) {
  if (auto code = orchestrator::validate_deployment_intent(intent)) return std::string(*code);
  auto mutex = take_deployment_mutex(parts_.mutex_folder, parts_.mutex_name);
  if (!mutex.has_value()) return mutex.error();
  if (auto code = run_installer(intent, step, installer, sink)) return code;
  const std::string component = verified_component(step);
  if (verified_once(step.action)) {
    if (verified_now(intent, component)) return std::nullopt;
    return std::string(codes::kVerificationFailed);
  }
  return verify_with_retries(intent, component, sink);
}

std::optional<std::string> SystemDeploymentAdapter::run_deployment_action(
    const DeploymentIntent& intent, DeploymentAction action, const std::optional<DeploymentInstaller>& installer,
    DeploymentActivitySink& sink) {
  DeploymentStep step;
  step.action = action;
  step.reason = DeploymentReason::missing;
  if (action == DeploymentAction::install_official_tool && intent.tools.size() == 1) {
    step.component = std::string(json::enum_name(intent.tools.front()));
  }
  return run_deployment_step(intent, step, installer, sink);
}

std::shared_ptr<SystemDeploymentAdapter> resolve_unity_cli_home(orchestrator::EnvironmentProbe probe,
                                                                const platform::EnvLookup& env,
                                                                std::shared_ptr<platform::ProcessRunner> runner,
                                                                std::shared_ptr<const core::Clock> clock,
                                                                std::shared_ptr<platform::http::HttpClient> http) {
  DeploymentAdapterParts parts;
  if (auto data = env("TELVO_PROVIDER_DATA")) {
    parts.provider_data_root = core::path_from_utf8(*data);
  } else if (const fs::path data_home = platform::KnownFolders::from_environment(env).data_home; !data_home.empty()) {
    parts.provider_data_root = data_home / "TELVO";
  }
  parts.unity_cli_candidates.push_back(unity_cli_executable_path(parts.provider_data_root));
  if (auto home = env("UNITY_CLI_HOME")) parts.unity_cli_candidates.push_back(core::path_from_utf8(*home) / "bin" / "unity.exe");
  if (auto local = env("LOCALAPPDATA")) parts.unity_cli_candidates.push_back(core::path_from_utf8(*local) / "Unity" / "bin" / "unity.exe");
  parts.probe = std::move(probe);
  parts.env = env;
  parts.runner = std::move(runner);
  parts.clock = std::move(clock);
  parts.http = std::move(http);
  parts.pins.unity_cli = builtin_unity_cli_release();
  return std::make_shared<SystemDeploymentAdapter>(std::move(parts));
}

}  // namespace telvo::project_manager
