// What the production commands share: the idempotent acceptance of a command as a task ("prod-" +
// 12 hex digits of SHA-256(commandId), queued -> preparing -> running), the task changes committed
// and announced here, the running-map entry of a command under way, the stored inspection and
// plan records read back by id and kind, the ids of new records, and the refusals the production
// service answers (unity_bridge/production_service.hpp).
//
// Runs on the thread that answers the request; the task store serialises its own work and the
// running map takes its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "unity_bridge/production_state.hpp"

namespace telvo::core {
class Clock;
}

namespace telvo::unity_bridge {

// Why the production service refused a request; the host answers each with a code of its own.
enum class ProductionRefusal : std::uint8_t {
  invalid_params,         // a parameter absent, empty or naming no known value
  invalid_command,        // no command id
  record_invalid,         // a stored record lacks what is asked of it, or does not read
  record_not_found,       // no inspection or plan record of that id
  inspection_mismatch,    // the stored inspection does not read as one
  stage_failed,           // the inspection or the planning failed; its error stays with the task
  decision_id_required,   // a recovery without a decision id
  not_recoverable,        // the task, its build record or its snapshot allows no such recovery
  plan_mismatch,          // the plan's revision differs from the one seen, or the plan does not read
  task_not_found,         // the task to recover, or the plan's task, is not stored
  identity_invalid,       // the project root has no path identity
  replayed_task_missing,  // a command accepted before whose task row is gone
};

// A refusal, or the task store's failure (a value that cannot be written or read back is its
// CorruptValue).
using ProductionError = std::variant<ProductionRefusal, orchestrator::TaskStoreError>;
template <typename T>
using ProductionResult = Result<T, ProductionError>;

// What the production service works with.
struct ProductionContext {
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<core::Clock> clock;
  std::shared_ptr<ProductionState> state;  // none: no running entries, no runs
  std::string instance_id;                 // this process's: the owner of the project leases
  // Where the task changes committed here are announced for the frame loop; may be empty.
  std::function<void(orchestrator::TaskEvent)> announce;
};

// Commits one change of a production task against its current revision and announces it.
orchestrator::StoreResult<void> update_production_task(const ProductionContext& context, std::string_view task_id,
                                                       orchestrator::TaskUpdate update);

// "prod-" and the first 12 lowercase hex digits of SHA-256(command id).
std::string production_task_id(std::string_view command_id);

// A command accepted now: its task, now "running" (the caller does the work and finishes it).
struct AcceptedCommand {
  std::string task_id;
};
// A command accepted before: its stored task, answered as it is.
struct ReplayedCommand {
  orchestrator::StoredTask task;
};
using ProductionCommandOutcome = std::variant<AcceptedCommand, ReplayedCommand>;

// Accepts `command` (the object its fingerprint is taken of) once per method and command id; the
// same command id with another object, or with another production method, is an
// IdempotencyConflict.
ProductionResult<ProductionCommandOutcome> accept_production_command(const ProductionContext& context,
                                                                     std::string_view method,
                                                                     std::string_view command_id,
                                                                     std::string_view correlation_id,
                                                                     const json::Value& command);

// The accepted command's task in the production state's `running` map while its handler works,
// so the shutdown census counts it; gone when this goes. Its cancellation flag is never read:
// inspection and planning run to their end.
class RunningCommandEntry {
 public:
  RunningCommandEntry(const ProductionContext& context, std::string task_id);
  ~RunningCommandEntry();
  RunningCommandEntry(const RunningCommandEntry&) = delete;
  RunningCommandEntry& operator=(const RunningCommandEntry&) = delete;

 private:
  std::shared_ptr<ProductionState> state_;
  std::string task_id_;
};

// The record `domain_id` of `kind` ("inspection" or "plan"); record_not_found when there is none
// of that kind.
ProductionResult<orchestrator::ProductionDomainRecord> load_production_domain_document(const ProductionContext& context,
                                                                                       std::string_view domain_id,
                                                                                       std::string_view kind);

// `prefix` + "-" + nanoseconds since the epoch, strictly increasing within the process.
orchestrator::StoreResult<std::string> make_production_domain_id(std::string_view prefix);

// The domain id that marks a failed task as recovered once ("recover-" + task id). Such records
// are never answered as inspections.
std::string recovery_marker_id(std::string_view task_id);

// A text member of a stored binding (absent for another kind of value, or when `object` is not
// an object).
std::optional<std::string> text_member(const json::Value& object, std::string_view key);
// A text member, the empty text when absent or of another kind.
std::string text_or_empty(const json::Value& object, std::string_view key);

}  // namespace telvo::unity_bridge
