#include "provider_host/families/kelm_production/kelm_command_runner.hpp"

#include "provider_host/families/kelm_production/kelm_routes_state.hpp"

namespace telvo::provider_host {

json::Value kelm_command_result(std::string_view run_id) {
  json::Object out;
  out.insert("schemaVersion", json::Value("0.1"));
  out.insert("operation", json::Value("kelm.production"));
  out.insert("runId", json::Value(std::string(run_id)));
  return json::Value(std::move(out));
}

orchestrator::TaskBody kelm_lane_task(std::shared_ptr<KelmProductionRoutes> routes, std::string run_id,
                                      KelmLaneWork work) {
  return [routes = std::move(routes), run_id = std::move(run_id),
          work = std::move(work)](const orchestrator::TaskHandle& task) -> orchestrator::TaskBodyOutcome {
    TELVO_TRY_VOID(work(routes->service(), routes->installed(), task));
    if (task.task_cancellation_requested()) return std::optional<json::Value>();
    return std::optional<json::Value>(kelm_command_result(run_id));
  };
}

orchestrator::TaskBody kelm_lane_value_task(std::shared_ptr<KelmProductionRoutes> routes, KelmLaneValueWork work) {
  return [routes = std::move(routes),
          work = std::move(work)](const orchestrator::TaskHandle& task) -> orchestrator::TaskBodyOutcome {
    TELVO_TRY(json::Value value, work(routes->service(), task));
    return std::optional<json::Value>(std::move(value));
  };
}

}  // namespace telvo::provider_host
