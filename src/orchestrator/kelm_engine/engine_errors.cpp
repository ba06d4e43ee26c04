#include "orchestrator/kelm_engine/engine_errors.hpp"

#include <utility>

namespace telvo::orchestrator {

core::AppErrorV1 kelm_task_cancelled_error() {
  core::AppErrorV1 error = core::new_app_error("telvo.task.cancelled", core::ErrorCategory::cancelled,
                                               "errors.task.cancelled", "kelm-production");
  error.recoverable = true;
  return error;
}

core::AppErrorV1 kelm_invariant_error(std::string message) {
  core::AppErrorV1 error =
      core::new_app_error("telvo.kelm_production.invariant_broken", core::ErrorCategory::internal,
                          "errors.kelmProduction.invariantBroken", "kelm-production");
  return core::app_error_with_param(std::move(error), "detail", std::move(message));
}

}  // namespace telvo::orchestrator
