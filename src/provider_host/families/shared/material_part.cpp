#include "provider_host/families/shared/material_part.hpp"

#include "core/fatal.hpp"
#include "platform/process_runner.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "unity_bridge/editor_package.hpp"

namespace telvo::provider_host {

void MaterialExecutionHost::queue_completion(orchestrator::TaskEvent event) {
  if (auto pushed = completed_events.push(std::move(event)); !pushed) core::fatal(pushed.error().message());
}

Result<void, HostError> add_material_part(RoutePartContext& context) {
  const HostInputs& inputs = context.inputs;
  if (!inputs.material_environment) return {};
  const auto& settings = *inputs.material_environment;
  auto material = std::make_shared<MaterialExecutionHost>(unity_bridge::build_material_environment(
      settings.editor, settings.provider_data, settings.vpm_backend,
      std::make_shared<platform::SystemProcessRunner>(inputs.job), context.facilities.clock));
  material->execute_plan = [](const auto& environment, const auto& request, const auto& source,
                              const auto& project, const auto& artifacts, const auto& cancel) {
    return unity_bridge::execute_material_plan(environment, request, source, project, artifacts, cancel,
                                               unity_bridge::bridge_package_base_files());
  };
  context.facilities.parts.add<MaterialExecutionHost>(std::move(material));
  return {};
}

}  // namespace telvo::provider_host
