#include "orchestrator/deployment/scenario_check.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "orchestrator/deployment/deployment_codes.hpp"
#include "orchestrator/deployment/intent_validation.hpp"
#include "orchestrator/environment/play_setup_entries.hpp"

namespace telvo::orchestrator {
namespace {

struct PurposeSoftware {
  DeploymentPurpose purpose;
  std::array<std::string_view, 4> components;  // empty entries unused
};

constexpr std::array<PurposeSoftware, 4> kPurposeSoftware = {{
    {DeploymentPurpose::desktop_play, {"steam", "vrchat", "", ""}},
    {DeploymentPurpose::pico_pcvr, {"steam", "vrchat", "steamvr", "pico_runtime"}},
    {DeploymentPurpose::pc_avatar, {"unity_editor", "", "", ""}},
    {DeploymentPurpose::quest_avatar, {"unity_editor", "android_modules", "", ""}},
}};

}  // namespace

std::vector<std::string> required_software_for_purposes(const std::vector<DeploymentPurpose>& purposes) {
  std::set<std::string> ids;
  for (DeploymentPurpose purpose : purposes) {
    for (const PurposeSoftware& row : kPurposeSoftware) {
      if (row.purpose != purpose) continue;
      for (std::string_view component : row.components) {
        if (!component.empty()) ids.emplace(component);
      }
    }
  }
  return collect_play_software_checks(ids);
}

Result<json::Value, std::string> check_scenario_environment(const DeploymentService& service,
                                                            const DeploymentIntent& intent) {
  if (intent.purposes.empty() || !intent.tools.empty() || !intent.reinstall_tools.empty()) {
    return unexpected(std::string(deployment_codes::kInvalidIntent));
  }
  if (const auto code = validate_deployment_intent(intent)) return unexpected(std::string(*code));
  auto reported = service.adapter->observe_deployment_environment(intent);
  if (!reported) return unexpected(std::move(reported).error());

  const std::vector<DeploymentObservation> observations =
      collect_required_software_observations(required_software_for_purposes(intent.purposes), *reported);
  const bool ready = std::all_of(observations.begin(), observations.end(), [](const DeploymentObservation& o) {
    return o.presence == DeploymentReason::verified;
  });

  json::Object document;
  document.insert("schemaVersion", "telvo.scenario-environment/v0.1");
  document.insert("intent", core::cant_fail(json::to_value(intent), "a record of plain members always writes"));
  document.insert("observations", core::cant_fail(json::to_value(observations), "a record of plain members always writes"));
  document.insert("softwareReady", ready);
  document.insert("performed", "software_check_only");
  document.insert("nextAction", ready ? "follow_sop" : "plan_installation");
  document.insert("installationStarted", false);
  return json::Value(std::move(document));
}

}  // namespace telvo::orchestrator
