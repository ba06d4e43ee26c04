#include "orchestrator/kelm_engine/run_steps.hpp"

#include <utility>

#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/run_durations.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production/production_previews.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"

namespace telvo::orchestrator {

namespace {

bool last_step_running(const ProductionRun& run) { return !run.steps.empty() && run.steps.back().state == "running"; }

}  // namespace

void end_running_step(std::vector<ProductionStep>& steps, std::string_view state, const core::Clock& clock) {
  if (steps.empty() || steps.back().state != "running") return;
  steps.back().state = std::string(state);
  steps.back().ended_at = clock.now_timestamp();
}

Result<void, core::AppErrorV1> begin_run_step(KelmProductionService& service, ProductionRun& run,
                                              const TaskHandle& task, std::string_view key, std::string_view name) {
  if (task.task_cancellation_requested()) return unexpected(kelm_task_cancelled_error());
  const std::string now = service.clock().now_timestamp();
  if (last_step_running(run)) {
    run.steps.back().state = "succeeded";
    run.steps.back().ended_at = now;
  }
  run.steps.push_back(ProductionStep{std::string(key), std::string(name), "running", "", now, std::nullopt});
  TELVO_TRY_VOID(save_production_run(service, run));
  task.record_task_progress(build_production_progress_value(run.run_id, run.steps.back()));
  return {};
}

std::string failure_detail_text(const core::AppErrorV1& error) {
  std::string text = error.code;
  if (!error.params) return text;
  bool first = true;
  for (const auto& [key, value] : *error.params) {
    if (!value.is_text()) continue;
    text += first ? " \xE2\x80\x94 " : "; ";
    first = false;
    text += key + ": " + value.as_text();
  }
  return text;
}

Result<void, core::AppErrorV1> record_run_outcome(KelmProductionService& service, ProductionRun& run,
                                                  Result<void, core::AppErrorV1> outcome) {
  if (outcome) {
    end_running_step(run.steps, "succeeded", service.clock());
    store_run_stills(service.root(), run);
    TELVO_TRY_VOID(flush_work_project(run));
    return save_production_run(service, run);
  }
  const core::AppErrorV1& error = outcome.error();
  if (error.category == core::ErrorCategory::cancelled) {
    end_running_step(run.steps, "stopped", service.clock());
    if (!run.sources.empty()) {
      run.phase = "stopped";
      run.error.reset();
    } else {
      run.phase = "cancelled";
      run.error = error.code;
    }
  } else {
    const std::string detail = failure_detail_text(error);
    end_running_step(run.steps, "failed", service.clock());
    if (!run.steps.empty()) {
      run.steps.back().state = "failed";
      run.steps.back().detail = detail;
    }
    run.phase = "failed";
    run.error = detail;
  }
  TELVO_TRY_VOID(save_production_run(service, run));
  return outcome;
}

UnityProgressGuard::UnityProgressGuard(KelmProductionService& service, std::string run_id)
    : service_(&service), run_id_(std::move(run_id)) {}

UnityProgressGuard::UnityProgressGuard(UnityProgressGuard&& other) noexcept
    : service_(std::exchange(other.service_, nullptr)), run_id_(std::move(other.run_id_)) {}

UnityProgressGuard::~UnityProgressGuard() {
  if (service_ == nullptr) return;
  auto table = service_->progress_table.lock();
  if (!table.has_value()) return;
  auto it = (*table)->find(run_id_);
  if (it != (*table)->end()) (*table)->erase(it);
}

Result<UnityProgressGuard, core::AppErrorV1> report_unity_progress(KelmProductionService& service,
                                                                   const ProductionRun& run, const TaskHandle& task) {
  UnityProgress reading{UnityStage::fingerprint, std::nullopt, std::nullopt, service.clock().now_timestamp()};
  {
    auto table = service.progress_table.lock();
    if (!table.has_value()) return unexpected(kelm_invariant_error(table.error().message()));
    (**table)[run.run_id] = reading;
  }
  UnityProgressGuard guard(service, run.run_id);
  if (last_step_running(run)) {
    json::Value payload = build_production_progress_value(run.run_id, run.steps.back());
    payload.as_object().insert("unity", serialize_unity_progress(reading));
    task.record_task_progress(std::move(payload));
  }
  return guard;
}

Result<std::optional<json::Value>, core::AppErrorV1> read_run_progress(KelmProductionService& service,
                                                                       const ProductionRun& run) {
  using View = std::optional<json::Value>;
  if (!last_step_running(run) || !run.steps.back().started_at) return View();
  const ProductionStep& step = run.steps.back();
  const auto started = core::parse_utc_timestamp_ms(*step.started_at);
  const auto now = core::parse_utc_timestamp_ms(service.clock().now_timestamp());
  if (!started || !now) return View();
  json::Value view = build_production_progress_value(run.run_id, step);
  json::Object& object = view.as_object();
  object.remove("operation");
  object.remove("runId");
  const std::int64_t elapsed_ms = *now - *started;
  object.insert("elapsedSeconds", json::Value(static_cast<std::uint64_t>(elapsed_ms < 0 ? 0 : elapsed_ms / 1000)));
  TELVO_TRY(UsualDurations usual, usual_step_durations(service));
  const auto found = usual.find(step.key);
  object.insert("usualSeconds", found == usual.end() ? json::Value(nullptr) : json::Value(found->second));
  {
    auto table = service.progress_table.lock();
    if (!table.has_value()) return unexpected(kelm_invariant_error(table.error().message()));
    const auto entry = (*table)->find(run.run_id);
    if (entry != (*table)->end()) object.insert("unity", serialize_unity_progress(entry->second));
  }
  return View(std::move(view));
}

}  // namespace telvo::orchestrator
