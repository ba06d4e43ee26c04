#include "orchestrator/deployment/scenario_sop.hpp"

#include <span>
#include <string_view>

#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "orchestrator/deployment/scenario_check.hpp"
#include "orchestrator/environment/record_pieces.hpp"

namespace telvo::orchestrator {
namespace {

struct SopStepText {
  std::string_view id;
  std::string_view title;
  std::string_view explanation;
  std::string_view expected_result;
  bool automatic;
};

// The constant texts of the document.
constexpr SopStepText kOpening[] = {
    {"check", "Check the required software", "Look for reusable installations. This check does not install anything.",
     "A list of installed, missing or uncertain software.", true},
    {"install", "Prepare missing software",
     "Review a separate installation plan; existing usable software is retained.",
     "Required applications are detected after installation or official handoff.", true},
};

constexpr SopStepText kDesktop[] = {
    {"steam-account", "Sign in to Steam", "Use your own account in Steam. TELVO does not receive the password.",
     "Steam can install or launch VRChat.", false},
    {"launch", "Open VRChat on your computer", "Use PC screen play. No headset or SteamVR is required.",
     "The actual VRChat window opens.", true},
    {"vrchat-account", "Finish VRChat sign-in",
     "Register or sign in in the official flow. A full VRChat account can also be linked later.",
     "You can enter a room and follow the in-game assistant.", false},
};

// The explanation of "headset" depends on the connection (see kHeadsetExplanation).
constexpr SopStepText kPico[] = {
    {"headset", "Prepare the headset", "", "PICO Connect can see the actual headset.", false},
    {"stream", "Start PICO streaming", "Confirm the connection in PICO Connect, then start SteamVR.",
     "The headset displays the PC VR environment.", false},
    {"openxr", "Use SteamVR as the OpenXR runtime",
     "If the selected game needs OpenXR, follow the SteamVR runtime guide.",
     "The intended runtime is selected in SteamVR.", false},
    {"launch", "Launch VRChat in VR", "Sign in through Steam/VRChat and start the selected VR play route.",
     "The actual game renders in the headset.", true},
};

constexpr std::string_view kHeadsetNone = "Choose USB or Wi-Fi, then follow its headset connection steps.";
constexpr std::string_view kHeadsetUsb = "Connect a suitable USB data cable and allow the headset connection.";
constexpr std::string_view kHeadsetWifi =
    "Connect the PC by Ethernet if possible and put the headset on the same local network.";

constexpr SopStepText kAvatar[] = {
    {"materials", "Select your materials",
     "Enable KELM and select locally available inputs; the basic path prepares a separate managed project.",
     "Actual Avatar and material candidates are observed in Unity.", true},
    {"assembly", "Review and assemble", "Resolve ambiguity, configure switches and confirm the concrete plan.",
     "A retained result reports real target checks and any warnings.", true},
    {"sdk", "Review the result in the official SDK",
     "Check appearance and switches, then perform SDK build/upload checks. Upload remains your action.",
     "Actual SDK results, rather than installation readiness alone.", false},
};

constexpr SopStepText kClosing[] = {
    {"recovery", "Continue after an interruption",
     "Read the current state again. Recheck installation or reinspect retained KELM work before confirming a new "
     "plan.",
     "Continue from observed facts without blindly repeating completed work.", false},
};

std::span<const SopStepText> purpose_steps(DeploymentPurpose purpose) {
  switch (purpose) {
    case DeploymentPurpose::desktop_play: return kDesktop;
    case DeploymentPurpose::pico_pcvr: return kPico;
    case DeploymentPurpose::pc_avatar:
    case DeploymentPurpose::quest_avatar: return kAvatar;
  }
  return {};
}

std::string_view headset_explanation(const std::optional<ScenarioConnection>& connection) {
  if (!connection) return kHeadsetNone;
  return *connection == ScenarioConnection::usb ? kHeadsetUsb : kHeadsetWifi;
}

void append_steps(std::span<const SopStepText> texts, const std::optional<ScenarioConnection>& connection,
                  std::vector<ScenarioSopStep>& out) {
  for (const SopStepText& t : texts) {
    const std::string_view explanation = t.id == "headset" ? headset_explanation(connection) : t.explanation;
    out.push_back(ScenarioSopStep{std::string(t.id), std::string(t.title), std::string(explanation),
                                  std::string(t.expected_result), t.automatic});
  }
}

}  // namespace

Result<json::Value, std::string> get_scenario_sop_v1(const ScenarioSopParams& params) {
  if (params.connection && params.scenario != DeploymentPurpose::pico_pcvr) {
    return unexpected(std::string(kScenarioInvalidParams));
  }
  std::vector<ScenarioSopStep> steps;
  append_steps(kOpening, params.connection, steps);
  append_steps(purpose_steps(params.scenario), params.connection, steps);
  append_steps(kClosing, params.connection, steps);

  json::Array requirements;
  for (std::string& id : required_software_for_purposes({params.scenario})) requirements.push_back(json::Value(std::move(id)));

  json::Object document;
  document.insert("schemaVersion", "telvo.scenario-environment/v0.1");
  document.insert("scenario", core::cant_fail(json::to_value(params.scenario), "a record of plain members always writes"));
  document.insert("connection",
                  params.connection ? core::cant_fail(json::to_value(*params.connection), "a record of plain members always writes") : json::Value(nullptr));
  document.insert("requirements", json::Value(std::move(requirements)));
  document.insert("steps", core::cant_fail(json::to_value(steps), "a record of plain members always writes"));
  document.insert("performed", "sop_only");
  document.insert("nextAction", "check_environment");
  return json::Value(std::move(document));
}

}  // namespace telvo::orchestrator
