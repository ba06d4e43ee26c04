// The release part: with the job store runtime (a project root), the release handoff's services
// (the job build records, the project, the editor selection, the runtime and the editor launcher).
// Built on the start-up thread after the job part, in the order of the family list.
#include <memory>

#include "provider_host/families/release/release_handoff.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "unity_bridge/editor_session.hpp"
#include "unity_bridge/release_handoff_task.hpp"

namespace telvo::provider_host {

Result<void, HostError> add_release_part(RoutePartContext& context) {
  const HostInputs& inputs = context.inputs;
  RouteFacilities& f = context.facilities;
  if (!f.runtimes.job_store) return {};
  const JobExecutionSettings& settings = *inputs.job_execution;
  auto release = std::make_shared<ReleaseHandoffServices>();
  release->records = settings.folders.records;
  release->project_root = settings.project_root;
  release->editors = ReleaseEditorSelection{settings.bridge_editor, settings.detected_editor,
                                            settings.detected_editor_version};
  release->runtime = f.runtimes.job_store;
  release->launcher =
      std::make_shared<unity_bridge::EditorSessionHandoffLauncher>(unity_bridge::new_editor_session_state());
  release->clock = f.clock;
  f.parts.add<ReleaseHandoffServices>(std::move(release));
  return {};
}

}  // namespace telvo::provider_host
