// The shared state of the Kelm production routes around the Unity lane: the production service,
// the task runtime that runs the lane's tasks, the lane itself, the lane entries (which task
// serves which line and method), the admission set (lines being created) and the method groups
// installed at start-up. Commands that change a line are submitted here with the run id as the
// task's lane key; open, upload, delete, local test and editor close run alone. The capacity
// (1 to 3) is stored in the production store's settings.json and changes only while the lane is
// idle.
//
// Threads: created once at host start-up and shared by the dispatcher, the read workers and every
// queued lane task. Locks: "lane entries" before the runtime's lane lock; "admission set" never
// together with another lock. A poisoned lock ends the operation with "<name> poisoned".
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "core/sync.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/families/kelm_production/kelm_router_lists.hpp"
#include "provider_host/families/kelm_production/installed_methods.hpp"

namespace telvo::orchestrator {
class KelmProductionService;
}

namespace telvo::provider_host {

// The running and waiting work of the Unity lane, in lane order.
struct UnityLaneStatus {
  std::vector<LaneEntry> running;
  std::vector<LaneEntry> queue;
  std::uint32_t capacity = 1;
};

class KelmProductionRoutes : public std::enable_shared_from_this<KelmProductionRoutes> {
 public:
  KelmProductionRoutes(std::shared_ptr<orchestrator::KelmProductionService> service,
                       std::shared_ptr<orchestrator::TaskRuntime> runtime,
                       std::shared_ptr<orchestrator::TaskLane> lane, KelmInstalledMethods installed = {});
  KelmProductionRoutes(const KelmProductionRoutes&) = delete;
  KelmProductionRoutes& operator=(const KelmProductionRoutes&) = delete;

  orchestrator::KelmProductionService& service() const { return *service_; }
  const std::shared_ptr<orchestrator::KelmProductionService>& shared_service() const { return service_; }
  orchestrator::TaskRuntime& runtime() const { return *runtime_; }
  orchestrator::TaskLane& lane() const { return *lane_; }
  const std::shared_ptr<orchestrator::TaskLane>& shared_lane() const { return lane_; }
  const KelmInstalledMethods& installed() const { return installed_; }
  // Start-up only, before the routes are shared.
  KelmInstalledMethods& installed_for_setup() { return installed_; }

  core::Guarded<std::vector<LaneEntry>> lane_entries{"lane entries"};
  core::Guarded<std::set<std::string, std::less<>>> admission_set{"admission set"};

 private:
  std::shared_ptr<orchestrator::KelmProductionService> service_;
  std::shared_ptr<orchestrator::TaskRuntime> runtime_;
  std::shared_ptr<orchestrator::TaskLane> lane_;
  KelmInstalledMethods installed_;
};

// The start-up constructor: a new Unity lane with the stored capacity (1 when the setting is
// missing or not 1 to 3), no entries, nothing admitted.
std::shared_ptr<KelmProductionRoutes> apply_stored_unity_lane_capacity(
    std::shared_ptr<orchestrator::KelmProductionService> service, std::shared_ptr<orchestrator::TaskRuntime> runtime);

// Whether the method's task runs alone on the lane.
bool is_exclusive_lane_operation(std::string_view method);

// The command record of every lane task (detail: the run id), keyed by the task id: a later
// process finds the line of a lane task that its line does not name (an open, or work that was
// still waiting for its turn).
inline constexpr std::string_view kKelmLaneCommandKind = "kelm.production";

// Submits the task on the Unity lane (lane key: the run id) and records its lane entry; the
// runtime's refusal is returned unchanged and records nothing. The task is stored with its
// command record (kKelmLaneCommandKind).
Result<orchestrator::CommandAcceptedV1, core::AppErrorV1> admit_lane_operation(KelmProductionRoutes& routes,
                                                                               orchestrator::TaskSpec task,
                                                                               std::string_view run_id,
                                                                               std::string_view method);

// admit_lane_operation, answered as the accepted command: {schemaVersion "0.1", operation (the
// method), runId, taskId}.
Result<json::Value, core::AppErrorV1> submit_lane_command(KelmProductionRoutes& routes, orchestrator::TaskSpec task,
                                                          std::string_view run_id, std::string_view method);

// While it lives, its run id is in the admission set, so the line counts as busy.
class AdmissionGuard {
 public:
  AdmissionGuard(KelmProductionRoutes& routes, std::string run_id);
  AdmissionGuard(AdmissionGuard&& other) noexcept;
  AdmissionGuard(const AdmissionGuard&) = delete;
  AdmissionGuard& operator=(const AdmissionGuard&) = delete;
  AdmissionGuard& operator=(AdmissionGuard&&) = delete;
  ~AdmissionGuard();

 private:
  KelmProductionRoutes* routes_;
  std::string run_id_;
};

Result<AdmissionGuard, core::AppErrorV1> admit_run(KelmProductionRoutes& routes, std::string run_id);

// Being created, running or waiting on the lane.
Result<bool, core::AppErrorV1> is_run_busy(KelmProductionRoutes& routes, std::string_view run_id);

Result<UnityLaneStatus, core::AppErrorV1> list_lane_entries(KelmProductionRoutes& routes);

// Only while the lane is idle ("busy" "Change capacity when no Unity work runs or waits."); the
// setting is stored before the lane changes, and a failed store changes neither.
Result<void, core::AppErrorV1> set_unity_lane_capacity(KelmProductionRoutes& routes, std::uint64_t capacity);

// The broken invariant of a poisoned lock ("<name> poisoned").
core::AppErrorV1 poisoned_lock_error(const core::PoisonError& error);

}  // namespace telvo::provider_host
