// The five release methods behind the Kelm router: "releaseState" and "turntableFrame" answer at
// once; "upload", "localTest" and "bakeTurntable" run their early check while the Unity lane is
// idle (a command queued behind other Unity work is judged when its turn comes) and then start a
// task on the lane whose body is `run_release_task`.
//
// Threads: the routes on the dispatcher or a read worker; `run_release_task` on the task's worker.
// The object keeps no state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "provider_host/families/kelm_production/later_methods.hpp"

namespace telvo::orchestrator {
class TaskHandle;
}

namespace telvo::provider_host {

// What a release command hands from its route to its task.
struct ReleaseTaskState {
  std::string method;       // as requested
  std::string run_id;
  std::string avatar_name;  // the upload's only
  std::optional<std::string> correlation_id;
  std::shared_ptr<orchestrator::KelmProductionService> service;
};

// The service's error is the task's; on success the result {schemaVersion, operation
// "kelm.production", runId}, except that an upload or a bake whose cancellation was requested by
// then ends without a result.
Result<std::optional<json::Value>, core::AppErrorV1> run_release_task(const ReleaseTaskState& state,
                                                                      const orchestrator::TaskHandle& task);

class KelmReleaseOperations final : public KelmReleaseMethods {
 public:
  std::optional<KelmValueResult> route_kelm_release_method(KelmProductionRoutes& routes, std::string_view method,
                                                           const json::Value& payload) override;
};

// What the host puts into the routes' KelmLaterMethods::release at start-up.
std::shared_ptr<KelmReleaseMethods> make_kelm_release_operations();

}  // namespace telvo::provider_host
