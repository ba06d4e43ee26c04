#include "provider_host/families/scenario.hpp"

#include <optional>
#include <string>

#include "orchestrator/deployment/deployment_planning.hpp"
#include "orchestrator/deployment/intent_validation.hpp"
#include "orchestrator/deployment/play_setup_catalogue.hpp"
#include "orchestrator/deployment/play_setup_guidance.hpp"
#include "orchestrator/deployment/scenario_check.hpp"
#include "orchestrator/deployment/scenario_sop.hpp"
#include "orchestrator/deployment_params.hpp"
#include "provider_host/families/shared/environment_route_checks.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

namespace {

using environment_families::kScenario;

// The params object when `kind` is "query" and `params` is an object.
const json::Object* query_params(const RouteCall& call) {
  const json::Value* kind = call.request.payload.get("kind");
  if (kind == nullptr || !kind->is_string() || kind->as_string() != "query") return nullptr;
  const json::Value* params = call.request.payload.get("params");
  if (params == nullptr || !params->is_object()) return nullptr;
  return &params->as_object();
}

// The `schemaVersion` text of the params, when it is one.
std::optional<std::string> schema_version(const json::Value& params) {
  const json::Value* version = params.get("schemaVersion");
  if (version == nullptr || !version->is_string()) return std::nullopt;
  return version->as_string();
}

class ScenarioFamily final : public RouteModule {
 public:
  explicit ScenarioFamily(std::shared_ptr<const orchestrator::DeploymentService> deployment)
      : deployment_(std::move(deployment)) {}

  void bind(RouteBinder& bind) override {
    bind.route_own_methods();
    bind.invalid_params(kScenario.invalid());
    const MethodRules own_checks{.params = ParamsForm::value_or_null};
    bind.method("environment.checkScenarioEnvironment", this, &ScenarioFamily::check_environment, own_checks);
    bind.method("environment.listPlaySetups", this, &ScenarioFamily::list_play_setups, own_checks);
    bind.method("environment.getScenarioSop", this, &ScenarioFamily::get_scenario_sop, own_checks);
  }

 private:
  static RouteAnswer answer(Result<json::Value, std::string> built) {
    if (!built.has_value()) return RouteCall::refuse(kScenario.error_with_code(built.error()));
    return std::move(built).value();
  }

  RouteAnswer list_play_setups(const RouteCall& call, json::Value params) {
    const json::Object* object = query_params(call);
    if (object == nullptr || object->size() != 1 || schema_version(params) != "0.2") {
      return call.refuse(kScenario.invalid());
    }
    return orchestrator::list_play_setups();
  }

  RouteAnswer get_scenario_sop(const RouteCall& call, json::Value params) {
    const json::Object* object = query_params(call);
    if (object == nullptr || object->size() != 2) return call.refuse(kScenario.invalid());
    const std::optional<std::string> version = schema_version(params);
    if (version == "0.1" && params.get("scenario") != nullptr) {
      auto scenario = call.read<orchestrator::ScenarioSopParams>(*params.get("scenario"));
      if (!scenario) return call.refuse(kScenario.invalid());
      return answer(orchestrator::get_scenario_sop_v1(*scenario));
    }
    if (version == "0.2" && params.get("selection") != nullptr) {
      auto selection = call.read<orchestrator::PlaySetupSelection>(*params.get("selection"));
      if (!selection) return call.refuse(kScenario.invalid());
      return answer(orchestrator::get_play_setup_sop(*selection));
    }
    return call.refuse(kScenario.invalid());
  }

  RouteAnswer check_environment(const RouteCall& call, json::Value params) {
    const json::Object* object = query_params(call);
    if (object == nullptr || object->size() != 2 || schema_version(params) != "0.1" ||
        params.get("intent") == nullptr) {
      return call.refuse(kScenario.invalid());
    }
    auto intent = call.read<orchestrator::DeploymentIntent>(*params.get("intent"));
    if (!intent) return call.refuse(kScenario.invalid());
    // The intent's own check answers before the service is looked at.
    if (auto code = orchestrator::validate_deployment_intent(*intent)) {
      return call.refuse(kScenario.error_with_code(*code));
    }
    if (!deployment_) return call.refuse(kScenario.unavailable());
    return answer(orchestrator::check_scenario_environment(*deployment_, *intent));
  }

  std::shared_ptr<const orchestrator::DeploymentService> deployment_;
};

}  // namespace

RouteModulePtr make_scenario_family(const RouteFacilities& facilities) {
  return make_scenario_family_over(facilities.part<orchestrator::DeploymentService>());
}

RouteModulePtr make_scenario_family_over(std::shared_ptr<const orchestrator::DeploymentService> deployment) {
  return std::make_unique<ScenarioFamily>(std::move(deployment));
}

}  // namespace telvo::provider_host
