// The environment part: with environment settings, the environment and tools runtime and the
// services the environment families share: the network probes, the play session control, the
// environment detection's reader, the tool hand-offs, the manager application scan and the
// deployment service (provider_host/families/shared/environment_services.hpp). Built on the
// start-up thread, in the order of the family list.
#include <memory>

#include "project_manager/network/network_probe.hpp"
#include "provider_host/families/shared/environment_services.hpp"
#include "provider_host/families/shared/tool_tables.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

Result<void, HostError> add_environment_part(RoutePartContext& context) {
  const HostInputs& inputs = context.inputs;
  if (!inputs.environment) return {};
  RouteFacilities& f = context.facilities;
  TELVO_TRY(f.runtimes.environment_tools, context.open_runtime());
  f.parts.add<project_manager::network::NetworkProbe>(std::make_shared<project_manager::network::SystemNetworkProbe>(
      project_manager::network::default_service_endpoints(), project_manager::network::http_probe_transport_factory()));
  f.parts.add<project_manager::PlaySessionControl>(build_play_session_control(*inputs.environment, f.clock, inputs.job));
  EnvironmentToolsService environment = build_environment_tools_service(
      *inputs.environment, f.runtimes.environment_tools, f.clock, inputs.job, f.diagnostics);
  f.parts.add<orchestrator::EnvironmentReader>(std::move(environment.reader));
  f.parts.add<ToolTables>(std::move(environment.tools));
  f.parts.add<ManagerAppsScan>(std::make_shared<ManagerAppsScan>(ManagerAppsScan{std::move(environment.inspect_manager_apps)}));
  f.parts.add<orchestrator::DeploymentService>(std::move(environment.deployment));
  return {};
}

}  // namespace telvo::provider_host
