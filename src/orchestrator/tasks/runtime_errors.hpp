// The errors that the task runtime reports, as one table of code, message key, category and
// recoverable flag; every one but kStoreBusy has retryable false. Only the runtime's own translation units and
// its tests include this header.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "orchestrator/tasks/task_records.hpp"

namespace telvo::orchestrator::runtime_errors {

struct ErrorSpec {
  std::string_view code;
  std::string_view message_key;
  core::ErrorCategory category;
  bool recoverable;
};

using C = core::ErrorCategory;

inline constexpr ErrorSpec kJournalRecoveryRequired{"telvo.task.journal_recovery_required",
                                                    "errors.task.journalRecoveryRequired",
                                                    C::unavailable, true};
inline constexpr ErrorSpec kIdCollision{"telvo.task.id_collision", "errors.task.idCollision",
                                        C::internal, false};
inline constexpr ErrorSpec kIdempotencyConflict{"telvo.task.idempotency_conflict",
                                                "errors.task.idempotencyConflict", C::conflict,
                                                false};
inline constexpr ErrorSpec kInvalidReceipt{"telvo.task.invalid_receipt",
                                           "errors.task.invalidReceipt", C::internal, false};
inline constexpr ErrorSpec kJournalWriteFailed{"telvo.task.journal_write_failed",
                                               "errors.task.journalWriteFailed", C::internal, true};
// A new task the database took no write for, because another connection held it: the task
// database's store failure, which the same command sent again may get past (retryable).
inline constexpr ErrorSpec kStoreBusy{"telvo.provider.persistence_failed", "errors.provider.persistence", C::internal,
                                      true};
// A task whose journal already failed, refused by a transition.
inline constexpr ErrorSpec kJournalAlreadyFailed{kJournalWriteFailed.code, kJournalWriteFailed.message_key,
                                                 C::internal, false};
inline constexpr ErrorSpec kLaneCapacityInvalid{"telvo.task.lane_capacity_invalid",
                                                "errors.task.laneCapacityInvalid", C::validation,
                                                false};
inline constexpr ErrorSpec kLaneBusy{"telvo.task.lane_busy", "errors.task.laneBusy", C::conflict,
                                     false};
inline constexpr ErrorSpec kTimeout{"telvo.task.timeout", "errors.task.timeout", C::timeout, false};
inline constexpr ErrorSpec kUnknownTask{"telvo.task.unknown_task", "errors.task.unknownTask",
                                        C::validation, false};
inline constexpr ErrorSpec kInvalidTransition{"telvo.task.invalid_transition",
                                              "errors.task.invalidTransition", C::validation,
                                              false};
inline constexpr ErrorSpec kCancelled{"telvo.task.cancelled", "errors.task.cancelled",
                                      C::cancelled, true};
inline constexpr ErrorSpec kInspectionConflict{"telvo.task.inspection_conflict",
                                               "errors.task.inspectionRequired", C::conflict,
                                               false};
// Ours: a worker thread that the platform refused to start, a body that threw, and a runtime
// mutex poisoned by a thread that failed while holding it.
inline constexpr ErrorSpec kWorkerStartFailed{"telvo.task.worker_start_failed",
                                              "errors.task.workerStartFailed", C::internal, false};
inline constexpr ErrorSpec kBodyFailed{"telvo.task.body_failed", "errors.task.bodyFailed",
                                       C::internal, false};
inline constexpr ErrorSpec kInvariantBroken{"telvo.task.invariant_broken",
                                            "errors.task.invariantBroken", C::internal, false};

inline core::AppErrorV1 make(const ErrorSpec& spec, std::string correlation_id) {
  core::AppErrorV1 error = core::new_app_error(std::string(spec.code), spec.category,
                                               std::string(spec.message_key),
                                               std::move(correlation_id));
  error.recoverable = spec.recoverable;
  return error;
}

inline core::AppErrorV1 invalid_transition(std::string task_id, TaskState from, TaskState to) {
  core::AppErrorV1 error = make(kInvalidTransition, std::move(task_id));
  error = core::app_error_with_param(std::move(error), "from", task_state_name(from));
  return core::app_error_with_param(std::move(error), "to", task_state_name(to));
}

// The mutex's message ("tasks poisoned") as the error's "detail".
inline core::AppErrorV1 invariant_broken(std::string message) {
  return core::app_error_with_param(make(kInvariantBroken, "task-runtime"), "detail",
                                    std::move(message));
}

}  // namespace telvo::orchestrator::runtime_errors
