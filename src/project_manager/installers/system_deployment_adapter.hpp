// The deployment adapter of the process: looks at the machine for deployment plans and runs
// their steps. A step takes the deployment mutex, hands the work to its component's installer,
// and succeeds only when a fresh observation shows the component verified (once, or up to 16
// observations one second apart on the adapter's clock). Built once at start-up
// (resolve_unity_cli_home) and shared.
//
// Every operation may run on any thread; only the region cache has state, and it locks itself.
// A step blocks its caller (the deployment task's worker) and calls the sink on that thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "orchestrator/deployment/deployment_adapter.hpp"
#include "orchestrator/environment/environment_probe.hpp"
#include "platform/environment.hpp"
#include "platform/file_version.hpp"
#include "platform/http/http_client.hpp"
#include "platform/process_runner.hpp"
#include "platform/signature_verifier.hpp"
#include "platform/elevated_start.hpp"
#include "project_manager/installers/deployment_mutex.hpp"
#include "project_manager/installers/download_region.hpp"
#include "project_manager/installers/editor_installer.hpp"
#include "project_manager/installers/pico_installer.hpp"
#include "project_manager/installers/steam_installer.hpp"
#include "project_manager/installers/tool_installer.hpp"
#include "project_manager/installers/unity_cli_bootstrap.hpp"

namespace telvo::project_manager {

// Facts of outside services. The Steam client's addresses are built in (its installer is proven by
// its signer alone); the others are hosts, digests and sizes that only the vendors' real files and
// services give, empty until someone who can check them fills them in (an installer without its
// pins answers "telvo.deployment.installer_unavailable").
struct DeploymentPins {
  UnityCliRelease unity_cli;           // builtin_unity_cli_release()
  std::string editor_dry_run_checksum;  // "md5-" and 44 base64 characters
  std::string region_trace_url;         // https://<trace host>/cdn-cgi/trace
  EditorInstallerPins editor = builtin_editor_installer_pins();
  SteamInstallerPins steam = builtin_steam_installer_pins();
  PicoConnectRelease pico_china = builtin_pico_release(orchestrator::PicoRegion::china_mainland);
  PicoConnectRelease pico_other = builtin_pico_release(orchestrator::PicoRegion::other);
  std::vector<std::string> tool_redirect_hosts;  // the code-hosting site's reviewed hosts
};

// Installers that replace the built-in ones (empty: install_steam_client, install_pico_connect,
// install_official_tool).
struct ComponentInstallers {
  std::function<std::optional<std::string>(orchestrator::DeploymentActivitySink& sink)> steam;
  std::function<std::optional<std::string>(orchestrator::PicoRegion region, orchestrator::DeploymentActivitySink& sink)>
      pico;
  std::function<std::optional<std::string>(std::string_view tool_id, orchestrator::DeploymentActivitySink& sink)> tool;
};

struct DeploymentAdapterParts {
  orchestrator::EnvironmentProbe probe;
  platform::EnvLookup env = platform::system_environment();  // the tools' well-known folders
  std::shared_ptr<platform::ProcessRunner> runner;
  std::shared_ptr<const core::Clock> clock;
  std::shared_ptr<platform::http::HttpClient> http;  // none: nothing is downloaded
  std::shared_ptr<platform::ElevationLauncher> launcher = platform::system_elevation_launcher();
  std::shared_ptr<const platform::ProcessTable> processes = platform::system_process_table();
  const platform::SignatureVerifier* verifier = nullptr;  // none: the system's
  const platform::FileVersionSource* versions = nullptr;  // none: the system's
  std::filesystem::path provider_data_root;
  std::vector<std::filesystem::path> unity_cli_candidates;
  std::filesystem::path mutex_folder;  // empty: the named mutexes' runtime folder
  std::string mutex_name = std::string(kDeploymentMutexName);
  DeploymentPins pins;
  ComponentInstallers installers;
};

class SystemDeploymentAdapter final : public orchestrator::DeploymentAdapter {
 public:
  explicit SystemDeploymentAdapter(DeploymentAdapterParts parts);

  orchestrator::DownloadRegion detect_download_region() override;
  Result<std::vector<orchestrator::DeploymentObservation>, std::string> observe_deployment_environment(
      const orchestrator::DeploymentIntent& intent) override;
  std::optional<orchestrator::DeploymentInstaller> resolve_deployment_installer(
      const orchestrator::DeploymentIntent& intent) override;
  std::optional<std::string> run_deployment_action(const orchestrator::DeploymentIntent& intent,
                                                   orchestrator::DeploymentAction action,
                                                   const std::optional<orchestrator::DeploymentInstaller>& installer,
                                                   orchestrator::DeploymentActivitySink& sink) override;
  std::optional<std::string> run_deployment_step(const orchestrator::DeploymentIntent& intent,
                                                 const orchestrator::DeploymentStep& step,
                                                 const std::optional<orchestrator::DeploymentInstaller>& installer,
                                                 orchestrator::DeploymentActivitySink& sink) override;

  const DeploymentAdapterParts& parts() const { return parts_; }

 private:
  std::vector<orchestrator::DeploymentObservation> observe(const orchestrator::DeploymentIntent& intent);
  std::optional<std::string> run_installer(const orchestrator::DeploymentIntent& intent,
                                           const orchestrator::DeploymentStep& step,
                                           const std::optional<orchestrator::DeploymentInstaller>& installer,
                                           orchestrator::DeploymentActivitySink& sink);
  bool verified_now(const orchestrator::DeploymentIntent& intent, const std::string& component);
  std::optional<std::string> verify_with_retries(const orchestrator::DeploymentIntent& intent,
                                                 const std::string& component,
                                                 orchestrator::DeploymentActivitySink& sink);
  UnityCliBootstrap bootstrap() const;

  DeploymentAdapterParts parts_;
  const platform::SignatureVerifier& verifier_;
  const platform::FileVersionSource& versions_;
  RegionCache region_cache_;
};

// The adapter of the host: the provider data root is TELVO_PROVIDER_DATA, else "TELVO" in the
// user's data folder; the Unity CLI candidates are the bootstrap location, UNITY_CLI_HOME's
// bin/unity.exe and LOCALAPPDATA's Unity/bin/unity.exe, each when set. The variables are read
// here, once. Never fails.
std::shared_ptr<SystemDeploymentAdapter> resolve_unity_cli_home(orchestrator::EnvironmentProbe probe,
                                                                const platform::EnvLookup& env,
                                                                std::shared_ptr<platform::ProcessRunner> runner,
                                                                std::shared_ptr<const core::Clock> clock,
                                                                std::shared_ptr<platform::http::HttpClient> http);

}  // namespace telvo::project_manager
