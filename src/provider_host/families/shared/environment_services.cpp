#include "provider_host/families/shared/environment_services.hpp"

#include <string>

#include "acquisition/terms/terms_refresh.hpp"
#include "core/line_text.hpp"
#include "core/utf16.hpp"
#include "orchestrator/deployment/deployment_planning.hpp"
#include "orchestrator/environment/environment_snapshot.hpp"
#include "orchestrator/environment/manager_apps.hpp"
#include "platform/environment.hpp"
#include "platform/free_space.hpp"
#include "platform/http/http_client.hpp"
#include "platform/net_reach.hpp"
#include "platform/process_runner.hpp"
#include "platform/process_table.hpp"
#include "project_manager/installers/system_deployment_adapter.hpp"
#include "project_manager/play/play_session_control.hpp"
#include "project_manager/play/system_play_route_control.hpp"
#include "project_manager/vcc_settings_source.hpp"
#include "provider_host/families/shared/tool_tables.hpp"

namespace telvo::provider_host {

namespace {

std::shared_ptr<platform::http::HttpClient> http_client(const platform::EnvLookup& env, std::string_view purpose,
                                                        const core::DiagnosticSink& diagnostics) {
  auto client = platform::http::make_http_client(env);
  if (client.has_value()) return std::move(client).value();
  core::report(diagnostics, core::fill_line(kNoDownloadClient, {purpose, client.error().message}));
  return nullptr;
}

}  // namespace

orchestrator::EnvironmentProbeInputs environment_probe_inputs(const EnvironmentSettings& settings) {
  orchestrator::EnvironmentProbeInputs inputs;
  inputs.env = settings.env;
  inputs.registry = settings.registry;
  inputs.unity_editor_root = core::path_utf8_lossy(settings.editors_root);
  return inputs;
}

EnvironmentToolsService build_environment_tools_service(const EnvironmentSettings& settings,
                                                        std::shared_ptr<orchestrator::TaskRuntime> runtime,
                                                        std::shared_ptr<core::Clock> clock,
                                                        std::shared_ptr<platform::KillOnCloseJob> job,
                                                        const core::DiagnosticSink& diagnostics) {
  const orchestrator::EnvironmentProbe probe = orchestrator::new_environment_probe(environment_probe_inputs(settings));
  auto runner = std::make_shared<platform::SystemProcessRunner>(std::move(job));

  EnvironmentToolsService service;
  auto reader = std::make_shared<orchestrator::EnvironmentReader>();
  reader->probe = probe;
  reader->runner = runner;
  reader->clock = clock;
  reader->settings = std::make_shared<project_manager::VccSettingsSource>();
  reader->connector = std::make_shared<platform::SystemTcpConnector>();
  reader->free_space = platform::system_free_space();
  reader->embedded_vpm = orchestrator::EmbeddedVpmLibrary{settings.embedded_vpm_library, settings.embedded_vpm_version};
  service.reader = std::move(reader);

  service.tools = build_tool_tables(probe, settings.env, settings.steam_client_program, clock);
  service.inspect_manager_apps = [probe, env = settings.env, clock] {
    return orchestrator::inspect_manager_apps(probe, env, *clock);
  };
  auto adapter = project_manager::resolve_unity_cli_home(probe, settings.env, runner, clock,
                                                         http_client(settings.env, "deployments", diagnostics));
  service.deployment = orchestrator::new_deployment_service(std::move(adapter), std::move(runtime));
  return service;
}

std::shared_ptr<project_manager::PlaySessionControl> build_play_session_control(
    const EnvironmentSettings& settings, std::shared_ptr<const core::Clock> clock,
    std::shared_ptr<platform::KillOnCloseJob> job) {
  orchestrator::EnvironmentProbeInputs probe_inputs;
  probe_inputs.env = platform::system_environment();
  probe_inputs.registry = settings.registry;
  probe_inputs.unity_editor_root = core::path_utf8_lossy(settings.editors_root);
  auto processes = platform::system_process_table();
  project_manager::PlayRouteParts parts;
  parts.processes = processes;
  parts.closer = std::make_shared<project_manager::TerminatingProcessCloser>(processes);
  parts.launch = project_manager::play_program_launcher(std::move(job));
  parts.steam_program = settings.steam_client_program;
  auto control = std::make_shared<project_manager::SystemPlayRouteControl>(
      orchestrator::new_environment_probe(probe_inputs), std::move(parts));
  return project_manager::new_play_session_control(std::move(control), std::move(clock));
}

std::shared_ptr<acquisition::TermsService> build_terms_service(std::shared_ptr<bdl_store::BdlStore> library,
                                                               std::shared_ptr<orchestrator::TaskRuntime> runtime,
                                                               std::shared_ptr<core::Clock> clock,
                                                               const core::DiagnosticSink& diagnostics) {
  auto client = http_client(platform::system_environment(), "terms refreshes", diagnostics);
  if (!client) return nullptr;
  acquisition::TermsRefreshDeps deps{library, std::move(client), std::move(clock),
                                     acquisition::terms_download_settings()};
  auto service = std::make_shared<acquisition::TermsService>();
  service->store = std::move(library);
  service->refresh = acquisition::new_terms_refresh_runner(std::move(runtime), std::move(deps));
  return service;
}

}  // namespace telvo::provider_host
