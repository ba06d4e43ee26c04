#include "provider_host/families/scenario.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "core/json_codec.hpp"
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

// "environment.listPlaySetups": the schema version "0.2" and nothing else.
struct PlaySetupsQuery {
  std::string schema_version;
};

// "environment.getScenarioSop": a 0.2 `selection` or a 0.1 `scenario`, as the version says.
struct ScenarioSopQuery {
  std::string schema_version;
  std::optional<orchestrator::PlaySetupSelection> selection;
  std::optional<orchestrator::ScenarioSopParams> scenario;
};

// "environment.checkScenarioEnvironment": the schema version "0.1" and the intent.
struct ScenarioCheckQuery {
  std::string schema_version;
  orchestrator::DeploymentIntent intent;
};

Result<void, std::string> version_is(std::string_view version, std::string_view wanted) {
  if (version != wanted) return unexpected(std::string("schemaVersion"));
  return {};
}
Result<void, std::string> check_play_setups(const PlaySetupsQuery& q) { return version_is(q.schema_version, "0.2"); }
Result<void, std::string> check_scenario_sop(const ScenarioSopQuery& q) {
  if (q.schema_version == "0.1" && q.scenario && !q.selection) return {};
  if (q.schema_version == "0.2" && q.selection && !q.scenario) return {};
  return unexpected(std::string("schemaVersion"));
}
Result<void, std::string> check_scenario_check(const ScenarioCheckQuery& q) {
  return version_is(q.schema_version, "0.1");
}

TELVO_JSON_RECORD(PlaySetupsQuery, "PlaySetupsQuery", refuse_unknown, field<&R::schema_version>("schemaVersion"),
                  check<&check_play_setups>())

TELVO_JSON_RECORD(ScenarioSopQuery, "ScenarioSopQuery", refuse_unknown, field<&R::schema_version>("schemaVersion"),
                  field<&R::selection>("selection").null_refused(), field<&R::scenario>("scenario").null_refused(),
                  check<&check_scenario_sop>())

TELVO_JSON_RECORD(ScenarioCheckQuery, "ScenarioCheckQuery", refuse_unknown, field<&R::schema_version>("schemaVersion"),
                  field<&R::intent>("intent"), check<&check_scenario_check>())

class ScenarioFamily final : public RouteModule {
 public:
  explicit ScenarioFamily(std::shared_ptr<const orchestrator::DeploymentService> deployment)
      : deployment_(std::move(deployment)) {}

  void bind(RouteBinder& bind) override {
    bind.route_own_methods();
    bind.invalid_params(kScenario.invalid());
    const MethodRules own_checks{.kind = "query"};
    bind.method("environment.checkScenarioEnvironment", this, &ScenarioFamily::check_environment, own_checks);
    bind.method("environment.listPlaySetups", this, &ScenarioFamily::list_play_setups, own_checks);
    bind.method("environment.getScenarioSop", this, &ScenarioFamily::get_scenario_sop, own_checks);
  }

 private:
  static RouteAnswer answer(Result<json::Value, std::string> built) {
    if (!built.has_value()) return RouteCall::refuse(kScenario.error_with_code(built.error()));
    return std::move(built).value();
  }

  RouteAnswer list_play_setups(const RouteCall&, PlaySetupsQuery) { return orchestrator::list_play_setups(); }

  RouteAnswer get_scenario_sop(const RouteCall&, ScenarioSopQuery params) {
    if (params.scenario) return answer(orchestrator::get_scenario_sop_v1(*params.scenario));
    return answer(orchestrator::get_play_setup_sop(*params.selection));
  }

  RouteAnswer check_environment(const RouteCall& call, ScenarioCheckQuery params) {
    // The intent's own check answers before the service is looked at.
    if (auto code = orchestrator::validate_deployment_intent(params.intent)) {
      return call.refuse(kScenario.error_with_code(*code));
    }
    if (!deployment_) return call.refuse(kScenario.unavailable());
    return answer(orchestrator::check_scenario_environment(*deployment_, params.intent));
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
