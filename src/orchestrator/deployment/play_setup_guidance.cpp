#include "orchestrator/deployment/play_setup_guidance.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string_view>

#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "orchestrator/deployment/play_setup_catalogue.hpp"
#include "orchestrator/deployment/scenario_sop.hpp"
#include "orchestrator/environment/play_setup_entries.hpp"

namespace telvo::orchestrator {
namespace {

enum class Actor { telvo, open, player };

// One step's texts; each "{}" takes the next argument.
struct StepText {
  std::string_view id;
  std::string_view title;
  std::string_view explanation;
  std::string_view expected_result;
  std::string_view verification;
  std::string_view on_failure;
};

// The constant texts of the document.
constexpr StepText kSteam = {"steam", "Install Steam on this computer",
                             "Install the official Steam client if it is not already present on Windows.",
                             "Steam is installed and can open on Windows.",
                             "Check local software presence for component `steam`.",
                             "Open the official Steam installer page from TELVO and complete the Windows installation."};
constexpr StepText kSteamSignIn = {
    "steam-sign-in", "Sign in to Steam",
    "Sign in with your own Steam account inside the official Steam window. TELVO never receives your password.",
    "Steam shows your signed-in library.", "Confirm the Steam client main library window is signed in and online.",
    "Complete Steam Guard verification or password recovery in the official Steam client."};
constexpr StepText kPlatform = {"platform", "Install {} in Steam",
                                "Ensure {} is installed in your Steam library before starting play.",
                                "{} is installed and ready in Steam.",
                                "Check local software presence for component `{}`.",
                                "Open {} in Steam and finish downloading any pending update."};
constexpr StepText kConnectionPc = {"connection-pc", "Prepare {} on the computer",
                                    "Install and open {} (and SteamVR) on this PC following {}.",
                                    "{} and SteamVR are ready on the PC.",
                                    "Check local software presence for `{}` and `steamvr`.",
                                    "Open {} to install or repair {} and verify SteamVR is installed in Steam."};
constexpr std::string_view kConnectionPcVerificationWithout =
    "Check local software presence for `steamvr` and confirm the companion app is ready.";
constexpr StepText kConnectionHeadset = {
    "connection-headset", "Connect the headset through {}",
    "Put on the headset, connect by cable or local network as required by {}, and enter the SteamVR environment.",
    "SteamVR reports the headset as connected and displays the PC VR view inside the headset.",
    "Confirm the headset icon is active in SteamVR and the VR compositor is visible in the headset.",
    "Reconnect the cable or local Wi-Fi session in {}, then restart SteamVR before launching the game."};
constexpr StepText kLaunchVr = {"launch", "Launch {} in VR", "Start {} once the headset is active in SteamVR.",
                                "{} opens inside the connected headset.",
                                "Observe the running play session or external tool process state in TELVO.",
                                "Recheck the preceding connection and Steam steps before requesting launch again."};
constexpr StepText kLaunchDesktop = {"launch", "Launch {} in desktop mode",
                                     "Start {} on your computer screen without a headset.",
                                     "The {} desktop window opens.", kLaunchVr.verification, kLaunchVr.on_failure};
constexpr StepText kStoreInstall = {
    "store-install", "Install {} on the headset",
    "Open {} inside the headset and install {}. No PC streaming software is needed.",
    "{} appears in the headset's installed library.", "Check the headset library in {} to confirm {} finished downloading.",
    "Check headset Wi-Fi connectivity and available storage in {}, then retry the download."};
constexpr StepText kStoreLaunch = {
    "store-launch", "Open {} in the headset",
    "Launch {} directly on the headset and sign in through the official in-headset flow.",
    "{} opens in standalone mode and enters the home world.",
    "Confirm audio, controller tracking and sign-in inside the headset.",
    "Restart the application on the headset and review official account linking guidance if sign-in fails."};
constexpr std::string_view kUnnamedConnection = "the headset connection software";
constexpr std::string_view kSourceOnSteam = "{} on Steam";
constexpr std::string_view kSourceStandalone = "{} standalone getting started";
constexpr std::string_view kGuidanceVersion = "0.2.0";
constexpr std::string_view kVerifiedOn = "2026-11-07";
constexpr std::string_view kRouteEnvironment = "Windows 11 play-route flow and official upstream documentation";
constexpr std::string_view kCatalogueEnvironment =
    "Official upstream documentation catalog review (no unverified hardware session claim)";

// `text` with each "{}" replaced by the next of `args`, left to right.
std::string fill(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  std::size_t at = 0;
  while (true) {
    const std::size_t hole = text.find("{}", at);
    if (hole == std::string_view::npos || arg == args.end()) break;
    out.append(text.substr(at, hole - at));
    out.append(*arg++);
    at = hole + 2;
  }
  out.append(text.substr(at));
  return out;
}

struct Filled {
  std::initializer_list<std::string_view> title;
  std::initializer_list<std::string_view> explanation;
  std::initializer_list<std::string_view> expected_result;
  std::initializer_list<std::string_view> verification;
  std::initializer_list<std::string_view> on_failure;
};

json::Value step(const StepText& t, Actor actor, const Filled& args) {
  static constexpr std::string_view kActors[] = {"telvo", "open", "player"};
  json::Object out;
  out.insert("id", t.id);
  out.insert("actor", kActors[static_cast<std::size_t>(actor)]);
  out.insert("title", fill(t.title, args.title));
  out.insert("explanation", fill(t.explanation, args.explanation));
  out.insert("expectedResult", fill(t.expected_result, args.expected_result));
  out.insert("automatic", actor == Actor::telvo);
  out.insert("verification", fill(t.verification, args.verification));
  out.insert("onFailure", fill(t.on_failure, args.on_failure));
  return json::Value(std::move(out));
}

json::Value source(std::string label, std::string_view url) {
  json::Object out;
  out.insert("label", std::move(label));
  out.insert("url", url);
  return json::Value(std::move(out));
}

bool selection_accepted(const PlaySetupSelection& selection) {
  if (selection.platform == PlayPlatformId::reborn && selection.device == PlayDeviceId::pc) return false;
  const std::vector<PlayConnectionId> allowed =
      collect_offered_connection_routes(play_device_row(selection.device).connections, selection.platform);
  if (allowed.empty()) return !selection.connection;
  return selection.connection &&
         std::find(allowed.begin(), allowed.end(), *selection.connection) != allowed.end();
}

// The engine's kind and its one further field: {"route", route} or {"toolId", platform}.
struct Engine {
  std::string_view kind;
  std::string_view field;
  std::string_view value;
};

Engine engine_of(const PlaySetupSelection& selection) {
  if (selection.connection == PlayConnectionId::standalone) return {"headset", {}, {}};
  if (selection.platform == PlayPlatformId::vrchat && selection.device == PlayDeviceId::pc) {
    return {"route", "route", "desktop_play"};
  }
  if (selection.platform == PlayPlatformId::vrchat && selection.connection == PlayConnectionId::pico_connect) {
    return {"route", "route", "pico_pcvr"};
  }
  return {"tool", "toolId", json::enum_name(selection.platform)};
}

}  // namespace

Result<json::Value, std::string> get_play_setup_sop(const PlaySetupSelection& selection) {
  if (!selection_accepted(selection)) return unexpected(std::string(kScenarioInvalidParams));

  const PlayPlatformRow& platform = play_platform_row(selection.platform);
  const PlayDeviceRow& device = play_device_row(selection.device);
  const PlayConnectionRow* connection = selection.connection ? &play_connection_row(*selection.connection) : nullptr;
  const std::string_view P = platform.name;
  const std::string_view I = json::enum_name(selection.platform);
  const std::string_view C = connection && !connection->name.empty() ? connection->name : kUnnamedConnection;
  const std::string_view U = connection ? connection->url : std::string_view();
  const std::string_view M = connection && connection->component ? *connection->component : std::string_view();
  const std::string_view S = play_store_name(device.store);
  const bool standalone = selection.connection == PlayConnectionId::standalone;

  const Engine engine = engine_of(selection);
  const bool headset = engine.kind == "headset";
  const bool route = engine.kind == "route";
  json::Object engine_object;
  engine_object.insert("kind", engine.kind);
  if (!engine.field.empty()) engine_object.insert(std::string(engine.field), engine.value);

  std::set<std::string> required;
  if (!standalone) {
    required.emplace("steam");
    required.emplace(I);
    if (selection.device != PlayDeviceId::pc) required.emplace("steamvr");
    if (connection && connection->component) required.emplace(M);
  }
  json::Array requirements;
  for (std::string& id : collect_play_setup_items(required)) requirements.push_back(json::Value(std::move(id)));

  json::Array steps;
  if (standalone) {
    steps.push_back(step(kStoreInstall, Actor::player, {{P}, {S, P}, {P}, {S, P}, {S}}));
    steps.push_back(step(kStoreLaunch, Actor::player, {{P}, {P}, {P}, {}, {}}));
  } else {
    steps.push_back(step(kSteam, Actor::open, {}));
    steps.push_back(step(kSteamSignIn, Actor::player, {}));
    steps.push_back(step(kPlatform, Actor::telvo, {{P}, {P}, {P}, {I}, {P}}));
    if (connection) {
      StepText pc = kConnectionPc;
      if (!connection->component) pc.verification = kConnectionPcVerificationWithout;
      steps.push_back(step(pc, connection->component ? Actor::open : Actor::player, {{C}, {C, U}, {C}, {M}, {U, C}}));
      steps.push_back(step(kConnectionHeadset, Actor::player, {{C}, {C}, {}, {}, {C}}));
    }
    const StepText& launch = selection.device == PlayDeviceId::pc ? kLaunchDesktop : kLaunchVr;
    steps.push_back(step(launch, Actor::telvo, {{P}, {P}, {P}, {}, {}}));
  }

  json::Array sources;
  sources.push_back(source(fill(kSourceOnSteam, {P}), play_platform_store_page(selection.platform)));
  if (connection) {
    sources.push_back(source(connection->name.empty() ? fill(kSourceStandalone, {P}) : std::string(connection->name), U));
  }

  json::Object versions;
  versions.insert("platform", kGuidanceVersion);
  versions.insert("device", kGuidanceVersion);
  versions.insert("connection", connection ? json::Value(kGuidanceVersion) : json::Value(nullptr));

  json::Object verification;
  verification.insert("date", kVerifiedOn);
  verification.insert("environment", route ? kRouteEnvironment : kCatalogueEnvironment);
  verification.insert("softwareVersions", json::Value(json::Array{}));

  json::Object document;
  document.insert("schemaVersion", "telvo.scenario-environment/v0.2");
  document.insert("selection", core::cant_fail(json::to_value(selection), "a record of plain members always writes"));
  document.insert("engine", json::Value(std::move(engine_object)));
  document.insert("requirements", json::Value(std::move(requirements)));
  document.insert("steps", json::Value(std::move(steps)));
  document.insert("performed", "sop_only");
  document.insert("nextAction", headset ? "follow_sop" : "check_environment");
  document.insert("sopVersions", json::Value(std::move(versions)));
  document.insert("lastVerification", json::Value(std::move(verification)));
  document.insert("sources", json::Value(std::move(sources)));
  return json::Value(std::move(document));
}

}  // namespace telvo::orchestrator
