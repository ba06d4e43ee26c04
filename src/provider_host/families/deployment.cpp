// The deployment family: "environment.planDeployment" answers the plan of an intent at once;
// "environment.executeDeployment" starts the deployment task for the digest the user confirmed
// and answers its receipt. Checks, in order: exact keys, contract version, kind, identity texts;
// then the service (looked at before the parameters, unlike the other families); then the
// parameter record and, for an execution, the printable `commandId`. A refused execution answers
// its whole error record under `error`; every other failure is the family's short record.
//
// Runs on the frame loop's thread: planning asks the deployment adapter on it; the deployment
// itself runs on the environment runtime.
#include <optional>
#include <string>

#include "core/json_codec.hpp"
#include "orchestrator/deployment/deployment_planning.hpp"
#include "orchestrator/deployment_params.hpp"
#include "project_manager/deployment/deployment_execution.hpp"
#include "provider_host/families/shared/environment_route_checks.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

namespace {

using environment_families::kDeployment;

json::Value execution_refused(const RouteCall& call, const core::AppErrorV1& error) {
  json::Object out;
  out.insert("contractVersion", json::Value("0.1"));
  out.insert("requestId", json::Value(call.request.request_id));
  out.insert("ok", json::Value(false));
  out.insert("error", core::cant_fail(json::to_value(error), "an error record always writes"));
  return json::Value(std::move(out));
}

class DeploymentFamily final : public RouteModule {
 public:
  explicit DeploymentFamily(const RouteFacilities& f) : deployment_(f.part<orchestrator::DeploymentService>()) {}

  void bind(RouteBinder& bind) override {
    bind.route_own_methods();
    bind.invalid_params(kDeployment.invalid());
    bind.method("environment.planDeployment", this, &DeploymentFamily::plan,
                MethodRules{.params = ParamsForm::value_or_null, .kind = "query"});
    bind.method("environment.executeDeployment", this, &DeploymentFamily::execute,
                MethodRules{.params = ParamsForm::value_or_null, .kind = "command", .command_id = true});
  }

 private:
  RouteAnswer plan(const RouteCall& call, json::Value params) {
    if (!payload_head_fits(call.request.payload, "query", false)) return call.refuse(kDeployment.invalid());
    if (!deployment_) return call.refuse(kDeployment.unavailable());
    std::optional<orchestrator::PlanParams> read = call.read<orchestrator::PlanParams>(std::move(params));
    if (!read) return call.refuse(kDeployment.invalid());
    auto planned = orchestrator::plan_deployment(*deployment_, read->intent);
    if (!planned.has_value()) return call.refuse(kDeployment.error_with_code(planned.error()));
    json::Object value;
    value.insert("deploymentPlan", core::cant_fail(json::to_value(*planned), "a plan always writes"));
    return json::Value(std::move(value));
  }

  // A refused execution answers its whole error record under `error`, the one answer of the
  // family that is no plain refusal; every other answer is a value or a refusal.
  DispatchOutcome execute(const RouteCall& call, json::Value params) {
    Result<RouteAnswer, core::AppErrorV1> answer = start_execution(call, std::move(params));
    if (!answer.has_value()) return DispatchOutcome::response(execution_refused(call, answer.error()));
    return answer_of(call, std::move(answer).value());
  }

  // The execution's receipt or the family's refusal; the service's refusal of the execution as
  // the outer error.
  Result<RouteAnswer, core::AppErrorV1> start_execution(const RouteCall& call, json::Value params) {
    if (!payload_head_fits(call.request.payload, "command", true)) {
      return RouteAnswer(call.refuse(kDeployment.invalid()));
    }
    if (!deployment_) return RouteAnswer(call.refuse(kDeployment.unavailable()));
    std::optional<orchestrator::ExecuteParams> read = call.read<orchestrator::ExecuteParams>(std::move(params));
    if (!read) return RouteAnswer(call.refuse(kDeployment.invalid()));
    const json::Value* command_id = call.request.payload.get("commandId");
    if (!command_id->is_string() || !fits_command_id_rule(command_id->as_string(), CommandIdRule::printable)) {
      return RouteAnswer(call.refuse(kDeployment.error("invalid_confirmation")));
    }
    auto accepted = project_manager::execute_deployment(*deployment_, read->intent, read->confirmed_digest,
                                                        command_id->as_string(), call.request.correlation_id);
    if (!accepted.has_value()) return unexpected(std::move(accepted).error());
    std::string correlation_id = call.request.correlation_id;
    if (auto status = deployment_->runtime->read_task_handle_status(accepted->task_id)) {
      correlation_id = status->correlation_id;
    }
    json::Object receipt;
    receipt.insert("schemaVersion", json::Value("telvo.environment-deployment/v0.1"));
    receipt.insert("operation", json::Value(std::string(project_manager::kExecuteDeploymentOperation)));
    receipt.insert("correlationId", json::Value(std::move(correlation_id)));
    receipt.insert("taskId", json::Value(accepted->task_id));
    return RouteAnswer(json::Value(std::move(receipt)));
  }

  std::shared_ptr<const orchestrator::DeploymentService> deployment_;
};

}  // namespace

RouteModulePtr make_deployment_family(const RouteFacilities& facilities) {
  return std::make_unique<DeploymentFamily>(facilities);
}

}  // namespace telvo::provider_host
