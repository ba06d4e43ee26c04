#include "provider_host/families/shared/project_part.hpp"

#include "platform/free_space.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

Result<void, HostError> add_project_part(RoutePartContext& context) {
  const HostInputs& inputs = context.inputs;
  RouteFacilities& f = context.facilities;
  f.parts.add<PackageBackend>(inputs.package_backend);
  if (!inputs.project_command_sources) return {};
  TELVO_TRY(f.runtimes.project_commands, context.open_runtime());
  auto project = std::make_shared<ProjectService>();
  project->vcc_settings_candidates = inputs.project_command_sources->vcc_settings_candidates;
  project->alcom_settings_candidates = inputs.project_command_sources->alcom_settings_candidates;
  project->editor_roots = inputs.project_command_sources->editor_roots;
  project->runtime = f.runtimes.project_commands;
  project->clock = f.clock;
  project->free_space = platform::system_free_space();
  f.parts.add<ProjectService>(std::move(project));
  return {};
}

}  // namespace telvo::provider_host
