// What the "production." methods share: the idempotent acceptance of a production command as a
// task ("prod-" + 12 hex digits of SHA-256(commandId), queued -> preparing -> running), the
// stored inspection and plan records read back by id and kind, their wire documents, and the
// ids of new records.
//
// Runs on the thread that answers the request (startInspection and requestPlan: the production
// lane's worker, host/page_lane.hpp); the task store serialises its own work.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/families/shared/task_snapshot.hpp"
#include "provider_host/protocol/route_request.hpp"
#include "provider_host/routing/route_module.hpp"
#include "provider_host/routing/task_events.hpp"

namespace telvo::core {
class Clock;
}

namespace telvo::provider_host {

struct MaterialExecutionHost;

// What the production family keeps of the host.
struct ProductionContext {
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<core::Clock> clock;
  TaskSnapshotSources snapshots;
  std::shared_ptr<MaterialExecutionHost> material;  // the production state; none: unavailable
  std::string instance_id;
  std::shared_ptr<RuntimeEventQueue> runtime_events;  // where the task changes made here are announced
};

// Commits one change of a production task against its current revision and announces it.
orchestrator::StoreResult<void> update_production_task(const ProductionContext& context, std::string_view task_id,
                                                       orchestrator::TaskUpdate update);

namespace production_errors {
RouteError invalid_params();
RouteError invalid_command();
RouteError record_invalid();
RouteError record_not_found();
RouteError inspection_mismatch();
RouteError stage_failed();
RouteError decision_id_required();
RouteError not_recoverable();
RouteError plan_mismatch();
RouteError task_not_found();
RouteError identity_invalid();
}  // namespace production_errors

// "prod-" and the first 12 lowercase hex digits of SHA-256(command id).
std::string production_task_id(std::string_view command_id);

// Either the accepted task (now "running"; the caller does the work and finishes it) or the
// answer to return as it is (a replay's {contractVersion, task}, or a refusal).
struct ProductionCommandOutcome {
  std::optional<std::string> accepted_task_id;
  json::Value answer;
};

ProductionCommandOutcome accept_production_command(const ProductionContext& context, const RouteRequest& request,
                                                   std::string_view method, std::string_view command_id,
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
  std::shared_ptr<MaterialExecutionHost> material_;
  std::string task_id_;
};

// {"contractVersion": "0.1", "task": snapshot} and further members, for a stored task.
json::Value production_task_answer(const ProductionContext& context, const orchestrator::StoredTask& task);

// The record `domain_id` of `kind` ("inspection" or "plan"); the answer to return otherwise.
Result<orchestrator::ProductionDomainRecord, json::Value> load_production_domain_document(
    const ProductionContext& context, const RouteRequest& request, std::string_view domain_id, std::string_view kind);

// The answer of "production.getInspection" / "production.getPlan".
json::Value render_production_domain_document(const ProductionContext& context, const RouteRequest& request,
                                              const json::Value& params, std::string_view kind,
                                              std::string_view param_name);

// `prefix` + "-" + nanoseconds since the epoch, strictly increasing within the process.
orchestrator::StoreResult<std::string> make_production_domain_id(std::string_view prefix);

// The domain id that marks a failed task as recovered once ("recover-" + task id). Such records
// are never answered as inspections.
std::string recovery_marker_id(std::string_view task_id);

// Readers of one member of a params object: a text (absent for another kind of value).
std::optional<std::string> text_member(const json::Value& object, std::string_view key);
// A text member, the empty text when absent or of another kind.
std::string text_or_empty(const json::Value& object, std::string_view key);

}  // namespace telvo::provider_host
