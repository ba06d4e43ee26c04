// The five release methods of the Kelm family, after its checks: "releaseState" and
// "turntableFrame" answer at once; "upload", "localTest" and "bakeTurntable" run their early
// check while the Unity lane is idle (a command queued behind other Unity work is judged when its
// turn comes) and then start a task on the lane whose body is `run_release_task`.
//
// Threads: the routes on the dispatcher or a read worker; `run_release_task` on the task's worker.
// The object keeps no state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "provider_host/families/kelm_production/installed_methods.hpp"

namespace telvo::orchestrator {
class TaskHandle;
}

namespace telvo::provider_host {

// The service's error is the task's; on success the result {schemaVersion, operation
// "kelm.production", runId}, except that an upload or a bake whose cancellation was requested by
// then ends without a result.
Result<std::optional<json::Value>, core::AppErrorV1> run_release_task(const ReleaseTaskState& state,
                                                                      const orchestrator::TaskHandle& task);

class KelmReleaseOperations final : public KelmReleaseMethods {
 public:
  KelmValueResult release_state(KelmProductionRoutes& routes, std::string_view run_id) override;
  KelmValueResult turntable_frame(KelmProductionRoutes& routes, std::string_view run_id, std::uint32_t index) override;
  KelmValueResult start_release_task(KelmProductionRoutes& routes, ReleaseTaskState state) override;
};

// What the host puts into the routes' KelmInstalledMethods::release at start-up.
std::shared_ptr<KelmReleaseMethods> make_kelm_release_operations();

}  // namespace telvo::provider_host
