#include "orchestrator/kelm_engine/unity_step_context.hpp"

#include <chrono>
#include <utility>

#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"

namespace telvo::orchestrator {

namespace {

constexpr auto kCountInterval = std::chrono::seconds(1);
constexpr auto kActivityInterval = std::chrono::seconds(15);

bool should_publish(const UnityProgress& reading, const UnityProgress& last, core::Clock::Monotonic::duration elapsed) {
  if (reading.stage != last.stage) return true;
  if ((reading.current != last.current || reading.total != last.total) && elapsed >= kCountInterval) return true;
  return reading.last_activity_at != last.last_activity_at && elapsed >= kActivityInterval;
}

}  // namespace

UnityStepContext::UnityStepContext(KelmProductionService& service, std::string run_id, ProductionStep step,
                                   TaskHandle task)
    : service_(service), run_id_(std::move(run_id)), step_(std::move(step)), task_(std::move(task)) {}

UnityStepContext::~UnityStepContext() {
  auto table = service_.progress_table.lock();
  if (table.has_value()) {
    auto it = (*table)->find(run_id_);
    if (it != (*table)->end()) (*table)->erase(it);
  }
}

Result<void, core::AppErrorV1> UnityStepContext::update_unity_progress(UnityProgress progress) {
  {
    auto table = service_.progress_table.lock();
    if (!table.has_value()) return unexpected(kelm_invariant_error(table.error().message()));
    (**table)[run_id_] = progress;
  }
  auto last = last_published_.lock();
  if (!last.has_value()) return unexpected(kelm_invariant_error(last.error().message()));
  const core::Clock::Monotonic now = service_.clock().monotonic_now();
  if (**last && !should_publish(progress, (**last)->progress, now - (**last)->at)) return {};
  json::Value payload = build_production_progress_value(run_id_, step_);
  payload.as_object().insert("unity", serialize_unity_progress(progress));
  task_.record_task_progress(std::move(payload));
  **last = Published{std::move(progress), now};
  return {};
}

bool UnityStepContext::kelm_task_cancel_requested() const { return task_.task_cancellation_requested(); }

core::AppErrorV1 UnityStepContext::unity_task_cancelled_error() const { return kelm_task_cancelled_error(); }

Result<std::unique_ptr<UnityStepContext>, core::AppErrorV1> unity_step_context(KelmProductionService& service,
                                                                               const ProductionRun& run,
                                                                               const TaskHandle& task) {
  if (run.steps.empty()) return unexpected(kelm_invariant_error("a Unity step runs inside a recorded step"));
  return std::make_unique<UnityStepContext>(service, run.run_id, run.steps.back(), task);
}

}  // namespace telvo::orchestrator
