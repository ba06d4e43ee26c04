#include "provider_host/families/shared/job_part.hpp"

#include "platform/process_runner.hpp"

namespace telvo::provider_host {

Result<void, HostError> add_job_part(RoutePartContext& context) {
  const HostInputs& inputs = context.inputs;
  if (!inputs.job_execution) return {};
  RouteFacilities& f = context.facilities;
  const JobExecutionSettings& settings = *inputs.job_execution;
  if (!settings.project_root.empty()) {
    TELVO_TRY(f.runtimes.job_store, context.open_runtime());
  }
  f.parts.add<JobStoreFolders>(std::make_shared<JobStoreFolders>(settings.folders));
  auto runs = std::make_shared<JobRunContext>();
  runs->bridge_runner = std::make_shared<unity_bridge::UnityBridgeRunner>(
      settings.bridge_editor, std::make_shared<platform::SystemProcessRunner>(inputs.job));
  runs->project_root = settings.project_root;
  runs->editor_version = settings.production_editor_version;
  runs->editor_selection = settings.editor_selection;
  f.parts.add<JobRunContext>(std::move(runs));
  return {};
}

}  // namespace telvo::provider_host
