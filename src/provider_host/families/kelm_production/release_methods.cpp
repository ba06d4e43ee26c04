#include "provider_host/families/kelm_production/release_methods.hpp"

#include <utility>

#include "core/encoding.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production/release_store.hpp"
#include "orchestrator/kelm_production/turntable_frames.hpp"
#include "orchestrator/kelm_release/local_test.hpp"
#include "orchestrator/kelm_release/release_helpers.hpp"
#include "orchestrator/kelm_release/sdk_upload.hpp"
#include "orchestrator/kelm_release/turntable_bake.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/families/kelm_production/kelm_routes_state.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::KelmProductionService;

json::Object reply(std::string_view run_id) {
  json::Object out;
  out.insert("schemaVersion", "0.1");
  out.insert("runId", run_id);
  return out;
}

KelmValueResult read_frame(KelmProductionService& service, const std::string& run_id, std::uint64_t index) {
  TELVO_TRY(const std::string bytes,
            orchestrator::read_turntable_frame(service, run_id, static_cast<std::uint32_t>(index)));
  json::Object out = reply(run_id);
  out.insert("index", index);
  out.insert("mediaType", "image/png");
  out.insert("data", core::base64_encode(std::string_view(bytes)));
  return json::Value(std::move(out));
}

// The command's readiness check, run only while the lane is idle.
Result<void, core::AppErrorV1> early_check(KelmProductionService& service, const ReleaseTaskState& state) {
  switch (state.command) {
    case ReleaseCommand::upload: return orchestrator::check_release_request(service, state.run_id, state.avatar_name);
    case ReleaseCommand::local_test: return orchestrator::require_release_unchanged(service, state.run_id);
    case ReleaseCommand::bake_turntable: break;
  }
  return orchestrator::require_turntable_bake_ready(service, state.run_id);
}

KelmValueResult start_command(KelmProductionRoutes& routes, ReleaseTaskState state) {
  TELVO_TRY(const bool idle, routes.lane().lane_is_idle());
  if (idle) TELVO_TRY_VOID(early_check(routes.service(), state));
  orchestrator::TaskSpec task;
  task.correlation_id = state.correlation_id;
  const std::string run_id = state.run_id;
  const ReleaseCommand command = state.command;
  task.body = [state = std::move(state)](const orchestrator::TaskHandle& handle) {
    return run_release_task(state, handle);
  };
  return submit_lane_command(routes, std::move(task), run_id, release_command_name(command));
}

}  // namespace

Result<std::optional<json::Value>, core::AppErrorV1> run_release_task(const ReleaseTaskState& state,
                                                                      const orchestrator::TaskHandle& task) {
  KelmProductionService& service = *state.service;
  Result<void, core::AppErrorV1> done;
  switch (state.command) {
    case ReleaseCommand::local_test: done = orchestrator::run_local_test(service, state.run_id, task); break;
    case ReleaseCommand::upload:
      done = orchestrator::upload_avatar(service, state.run_id, state.avatar_name, task);
      break;
    case ReleaseCommand::bake_turntable: done = orchestrator::bake_turntable(service, state.run_id, task); break;
  }
  if (!done) return unexpected(std::move(done.error()));
  // A local test keeps its result once it ran; an upload or a bake cancelled by then has none.
  if (state.command != ReleaseCommand::local_test && task.task_cancellation_requested()) {
    return std::optional<json::Value>();
  }
  json::Object result;
  result.insert("schemaVersion", "0.1");
  result.insert("operation", "kelm.production");
  result.insert("runId", state.run_id);
  return std::optional<json::Value>(json::Value(std::move(result)));
}

KelmValueResult KelmReleaseOperations::release_state(KelmProductionRoutes& routes, std::string_view run_id) {
  KelmProductionService& service = routes.service();
  return orchestrator::build_release_state(
      service,
      [&service](const std::filesystem::path& root) { return service.unity_adapter().is_project_locked_by_unity(root); },
      run_id);
}

KelmValueResult KelmReleaseOperations::turntable_frame(KelmProductionRoutes& routes, std::string_view run_id,
                                                       std::uint32_t index) {
  return read_frame(routes.service(), std::string(run_id), index);
}

KelmValueResult KelmReleaseOperations::start_release_task(KelmProductionRoutes& routes, ReleaseTaskState state) {
  if (state.command == ReleaseCommand::upload) TELVO_TRY_VOID(orchestrator::validate_avatar_name(state.avatar_name));
  state.service = routes.shared_service();
  return start_command(routes, std::move(state));
}

std::shared_ptr<KelmReleaseMethods> make_kelm_release_operations() {
  return std::make_shared<KelmReleaseOperations>();
}

}  // namespace telvo::provider_host
