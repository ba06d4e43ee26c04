#include "provider_host/families/kelm_production/kelm_routes_state.hpp"

#include <algorithm>
#include <array>

#include "core/fatal.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::provider_host {

KelmProductionRoutes::KelmProductionRoutes(std::shared_ptr<orchestrator::KelmProductionService> service,
                                           std::shared_ptr<orchestrator::TaskRuntime> runtime,
                                           std::shared_ptr<orchestrator::TaskLane> lane, KelmInstalledMethods installed)
    : service_(std::move(service)), runtime_(std::move(runtime)), lane_(std::move(lane)), installed_(std::move(installed)) {}

core::AppErrorV1 poisoned_lock_error(const core::PoisonError& error) {
  return orchestrator::kelm_invariant_error(error.message());
}

std::shared_ptr<KelmProductionRoutes> apply_stored_unity_lane_capacity(
    std::shared_ptr<orchestrator::KelmProductionService> service, std::shared_ptr<orchestrator::TaskRuntime> runtime) {
  const std::uint32_t capacity = orchestrator::read_stored_lane_capacity(service->root());
  auto lane = orchestrator::new_task_lane(capacity);
  if (!lane.has_value()) core::fatal("validated stored capacity");
  return std::make_shared<KelmProductionRoutes>(std::move(service), std::move(runtime), std::move(lane).value());
}

bool is_exclusive_lane_operation(std::string_view method) {
  static constexpr std::array<std::string_view, 5> kExclusive = {
      "kelm.production.open", "kelm.production.upload", "kelm.production.delete", "kelm.production.localTest",
      "kelm.production.closeEditor"};
  return std::find(kExclusive.begin(), kExclusive.end(), method) != kExclusive.end();
}

Result<orchestrator::CommandAcceptedV1, core::AppErrorV1> admit_lane_operation(KelmProductionRoutes& routes,
                                                                               orchestrator::TaskSpec task,
                                                                               std::string_view run_id,
                                                                               std::string_view method) {
  auto entries = routes.lane_entries.lock();
  if (!entries.has_value()) return unexpected(poisoned_lock_error(entries.error()));
  orchestrator::LaneRequest request{routes.shared_lane(), std::string(run_id), is_exclusive_lane_operation(method)};
  task.command_record = orchestrator::CommandRecord{std::string(kKelmLaneCommandKind), std::string(run_id)};
  TELVO_TRY(orchestrator::CommandAcceptedV1 accepted, routes.runtime().submit_task_on_lane(std::move(task), request));
  auto snapshot = routes.lane().snapshot_task_lane();
  if (!snapshot.has_value()) return unexpected(std::move(snapshot).error());
  admit_lane_entry(**entries, live_lane_task_ids(*snapshot),
                   LaneEntry{accepted.task_id, std::string(run_id), std::string(method)});
  return accepted;
}

Result<json::Value, core::AppErrorV1> submit_lane_command(KelmProductionRoutes& routes, orchestrator::TaskSpec task,
                                                          std::string_view run_id, std::string_view method) {
  TELVO_TRY(orchestrator::CommandAcceptedV1 accepted, admit_lane_operation(routes, std::move(task), run_id, method));
  json::Object out;
  out.insert("schemaVersion", json::Value("0.1"));
  out.insert("operation", json::Value(method));
  out.insert("runId", json::Value(run_id));
  out.insert("taskId", json::Value(accepted.task_id));
  return json::Value(std::move(out));
}

AdmissionGuard::AdmissionGuard(KelmProductionRoutes& routes, std::string run_id)
    : routes_(&routes), run_id_(std::move(run_id)) {}

AdmissionGuard::AdmissionGuard(AdmissionGuard&& other) noexcept
    : routes_(std::exchange(other.routes_, nullptr)), run_id_(std::move(other.run_id_)) {}

AdmissionGuard::~AdmissionGuard() {
  if (routes_ == nullptr) return;
  // A poisoned set is left as it is: releasing a guard never fails.
  auto admitted = routes_->admission_set.lock();
  if (admitted.has_value()) (*admitted)->erase(run_id_);
}

Result<AdmissionGuard, core::AppErrorV1> admit_run(KelmProductionRoutes& routes, std::string run_id) {
  {
    auto admitted = routes.admission_set.lock();
    if (!admitted.has_value()) return unexpected(poisoned_lock_error(admitted.error()));
    (*admitted)->insert(run_id);
  }
  return AdmissionGuard(routes, std::move(run_id));
}

Result<UnityLaneStatus, core::AppErrorV1> list_lane_entries(KelmProductionRoutes& routes) {
  auto entries = routes.lane_entries.lock();
  if (!entries.has_value()) return unexpected(poisoned_lock_error(entries.error()));
  TELVO_TRY(orchestrator::TaskLaneSnapshot snapshot, routes.lane().snapshot_task_lane());
  return UnityLaneStatus{list_lane_entries(snapshot.running, **entries), list_lane_entries(snapshot.queued, **entries),
                         snapshot.capacity};
}

Result<bool, core::AppErrorV1> is_run_busy(KelmProductionRoutes& routes, std::string_view run_id) {
  {
    auto admitted = routes.admission_set.lock();
    if (!admitted.has_value()) return unexpected(poisoned_lock_error(admitted.error()));
    if ((*admitted)->contains(run_id)) return true;
  }
  TELVO_TRY(UnityLaneStatus status, list_lane_entries(routes));
  auto of_line = [run_id](const LaneEntry& entry) { return entry.run_id == run_id; };
  return std::any_of(status.running.begin(), status.running.end(), of_line) ||
         std::any_of(status.queue.begin(), status.queue.end(), of_line);
}

Result<void, core::AppErrorV1> set_unity_lane_capacity(KelmProductionRoutes& routes, std::uint64_t capacity) {
  auto entries = routes.lane_entries.lock();
  if (!entries.has_value()) return unexpected(poisoned_lock_error(entries.error()));
  TELVO_TRY(const bool idle, routes.lane().lane_is_idle());
  if (!idle) {
    return unexpected(orchestrator::build_kelm_production_error(orchestrator::kelm_codes::busy, "Change capacity when no Unity work runs or waits."));
  }
  TELVO_TRY_VOID(orchestrator::store_lane_capacity(routes.service().root(), capacity));
  return routes.lane().set_lane_capacity(capacity);
}

}  // namespace telvo::provider_host
