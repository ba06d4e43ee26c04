// The context of one Unity step, handed to the adapter's bridge operation: the run id, a copy of
// the running step, the task and the service. The adapter's poll gives it each reading of Unity's
// progress (`update_unity_progress`), which always replaces the run's entry in the service's
// progress table and becomes a task progress event at most as often as the throttling allows: a
// new stage at once, new counts once a whole second has passed since the last event, a new
// activity time once 15 whole seconds have. The poll also asks it whether the task must stop;
// a bridge run that then ends as cancelled returns `unity_task_cancelled_error()`.
//
// Destroying the context removes the run's progress entry (a poisoned table is left alone).
//
// Threads: made and destroyed on the flow's task thread; the adapter may call it from the thread
// it polls on. The table's mutex and the context's own mutex are never held together.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "core/sync.hpp"
#include "core/time.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/unity_progress.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

class KelmProductionService;

class UnityStepContext {
 public:
  UnityStepContext(KelmProductionService& service, std::string run_id, ProductionStep step, TaskHandle task);
  ~UnityStepContext();
  UnityStepContext(const UnityStepContext&) = delete;
  UnityStepContext& operator=(const UnityStepContext&) = delete;

  const std::string& run_id() const { return run_id_; }
  const ProductionStep& step() const { return step_; }
  const std::string& step_key() const { return step_.key; }
  const TaskHandle& task() const { return task_; }

  // Fails only on a broken invariant ("KELM progress poisoned"), which ends the bridge operation.
  Result<void, core::AppErrorV1> update_unity_progress(UnityProgress progress);
  // Whether the step's task must stop (cancelled, ended, its journal failed, or unknown).
  bool kelm_task_cancel_requested() const;
  core::AppErrorV1 unity_task_cancelled_error() const;

 private:
  struct Published {
    UnityProgress progress;
    core::Clock::Monotonic at;
  };

  KelmProductionService& service_;
  std::string run_id_;
  ProductionStep step_;
  TaskHandle task_;
  core::Guarded<std::optional<Published>> last_published_{"KELM progress"};
};

// The context of the run's last step; a run without steps is a broken invariant ("a Unity step
// runs inside a recorded step").
Result<std::unique_ptr<UnityStepContext>, core::AppErrorV1> unity_step_context(KelmProductionService& service,
                                                                               const ProductionRun& run,
                                                                               const TaskHandle& task);

}  // namespace telvo::orchestrator
