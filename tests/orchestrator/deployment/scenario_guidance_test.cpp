#include <gtest/gtest.h>

#include <string>

#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "orchestrator/deployment/play_setup_catalogue.hpp"
#include "orchestrator/deployment/play_setup_guidance.hpp"
#include "orchestrator/deployment/scenario_check.hpp"
#include "orchestrator/deployment/scenario_sop.hpp"
#include "support/fake_deployment_adapter.hpp"

namespace telvo::orchestrator {
namespace {

using P = DeploymentPurpose;

std::string text(const json::Value& v) { return json::to_compact_string(v); }

std::vector<std::string> ids_of(const json::Value& array, std::string_view key) {
  std::vector<std::string> out;
  for (const json::Value& item : array.as_array()) out.push_back(item.as_object().find(key)->as_string());
  return out;
}

std::vector<std::string> strings_of(const json::Value& array) {
  std::vector<std::string> out;
  for (const json::Value& item : array.as_array()) out.push_back(item.as_string());
  return out;
}

const json::Value& at(const json::Value& v, std::string_view key) { return *v.as_object().find(key); }

TEST(ScenarioCheck, RequirementsAndDocument) {
  EXPECT_EQ(required_software_for_purposes({P::quest_avatar, P::pc_avatar}),
            (std::vector<std::string>{"android_modules", "unity_editor"}));
  EXPECT_EQ(required_software_for_purposes({P::desktop_play, P::pico_pcvr}),
            (std::vector<std::string>{"pico_runtime", "steam", "steamvr", "vrchat"}));

  auto adapter = std::make_shared<telvo::test::FakeDeploymentAdapter>();
  adapter->observation_answers = {std::vector<DeploymentObservation>{
      {"vrchat", DeploymentReason::verified, "C:\\VRChat", "1"},
      {"steam", DeploymentReason::verified, {}, {}},
      {"steam", DeploymentReason::missing, {}, {}},
      {"unity_hub", DeploymentReason::missing, {}, {}},
  }};
  auto service = new_deployment_service(adapter, nullptr);
  DeploymentIntent intent;
  intent.purposes = {P::pico_pcvr};
  intent.editor_root = "C:\\Unity";
  auto document = check_scenario_environment(*service, intent);
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(text(*document),
            R"({"schemaVersion":"telvo.scenario-environment/v0.1","intent":{"purposes":["pico_pcvr"],)"
            R"("editorRoot":"C:\\Unity","useMirrors":true},"observations":[)"
            R"({"component":"pico_runtime","presence":"detection_failed","location":null,"version":null},)"
            R"({"component":"steam","presence":"verified","location":null,"version":null},)"
            R"({"component":"steamvr","presence":"detection_failed","location":null,"version":null},)"
            R"({"component":"vrchat","presence":"verified","location":"C:\\VRChat","version":"1"}],)"
            R"("softwareReady":false,"performed":"software_check_only","nextAction":"plan_installation",)"
            R"("installationStarted":false})");

  intent.purposes = {P::desktop_play};
  EXPECT_EQ(text(at(*check_scenario_environment(*service, intent), "nextAction")), R"("follow_sop")");

  adapter->calls.clear();
  intent.tools = {DeploymentTool::vrcx};
  EXPECT_EQ(check_scenario_environment(*service, intent).error(), "telvo.deployment.invalid_intent");
  intent.tools.clear();
  intent.purposes.clear();
  EXPECT_EQ(check_scenario_environment(*service, intent).error(), "telvo.deployment.invalid_intent");
  EXPECT_TRUE(adapter->calls.empty());
}

TEST(ScenarioSop, StepsByPurposeAndConnection) {
  struct Case {
    P scenario;
    std::optional<ScenarioConnection> connection;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {P::desktop_play, {}, {"check", "install", "steam-account", "launch", "vrchat-account", "recovery"}},
      {P::pico_pcvr, ScenarioConnection::usb, {"check", "install", "headset", "stream", "openxr", "launch", "recovery"}},
      {P::quest_avatar, {}, {"check", "install", "materials", "assembly", "sdk", "recovery"}},
  };
  for (const Case& c : cases) {
    auto document = get_scenario_sop_v1(ScenarioSopParams{c.scenario, c.connection});
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(ids_of(at(*document, "steps"), "id"), c.steps);
  }
  auto desktop = *get_scenario_sop_v1(ScenarioSopParams{P::desktop_play, {}});
  EXPECT_EQ(text(at(desktop, "connection")), "null");
  EXPECT_EQ(strings_of(at(desktop, "requirements")), (std::vector<std::string>{"steam", "vrchat"}));
  EXPECT_EQ(text(at(desktop, "steps").as_array()[0]),
            R"({"id":"check","title":"Check the required software","explanation":"Look for reusable installations. )"
            R"(This check does not install anything.","expectedResult":"A list of installed, missing or uncertain )"
            R"(software.","automatic":true})");
  EXPECT_EQ(text(desktop), text(*get_scenario_sop_v1(ScenarioSopParams{P::desktop_play, {}})));

  auto pico = *get_scenario_sop_v1(ScenarioSopParams{P::pico_pcvr, {}});
  EXPECT_EQ(at(at(pico, "steps").as_array()[2], "explanation").as_string(),
            "Choose USB or Wi-Fi, then follow its headset connection steps.");
  EXPECT_EQ(get_scenario_sop_v1(ScenarioSopParams{P::pc_avatar, ScenarioConnection::wifi}).error(),
            "telvo.scenario.invalid_params");
  EXPECT_EQ(strings_of(at(*get_scenario_sop_v1(ScenarioSopParams{P::quest_avatar, {}}), "requirements")),
            (std::vector<std::string>{"android_modules", "unity_editor"}));
}

TEST(PlaySetupCatalogue, CountsAndOptionalKeys) {
  const json::Value catalogue = list_play_setups();
  EXPECT_EQ(at(catalogue, "platforms").as_array().size(), 3u);
  EXPECT_EQ(at(catalogue, "devices").as_array().size(), 15u);
  EXPECT_EQ(at(catalogue, "connections").as_array().size(), 17u);
  EXPECT_EQ(text(at(catalogue, "devices").as_array()[0]), R"({"id":"pc","name":"","connections":[]})");
  EXPECT_EQ(text(at(catalogue, "devices").as_array()[1]),
            R"({"id":"pico","name":"PICO","connections":["pico-connect","steam-link","virtual-desktop","alvr",)"
            R"("standalone"],"store":"pico"})");
  EXPECT_EQ(text(at(catalogue, "devices").as_array()[14]),
            R"({"id":"other-headset","name":"","connections":["steamvr-other"],"other":true})");
  EXPECT_EQ(text(at(catalogue, "connections").as_array()[1]),
            R"({"id":"standalone","name":"","component":null,"url":"https://wiki.vrchat.com/wiki/Getting_Started"})");
  EXPECT_EQ(text(catalogue), text(list_play_setups()));
}

TEST(PlaySetupGuidance, ExactlyTheOfferedSelections) {
  int accepted[3] = {0, 0, 0};
  for (std::size_t p = 0; p < 3; ++p) {
    for (std::size_t d = 0; d < 15; ++d) {
      for (int c = -1; c < 17; ++c) {
        PlaySetupSelection selection{static_cast<PlayPlatformId>(p), static_cast<PlayDeviceId>(d), std::nullopt};
        if (c >= 0) selection.connection = static_cast<PlayConnectionId>(c);
        if (get_play_setup_sop(selection)) ++accepted[p];
      }
    }
  }
  EXPECT_EQ(accepted[0], 27);
  EXPECT_EQ(accepted[1], 24);
  EXPECT_EQ(accepted[2], 23);
}

TEST(PlaySetupGuidance, Documents) {
  using D = PlayDeviceId;
  using C = PlayConnectionId;
  struct Case {
    PlaySetupSelection selection;
    const char* engine;
    std::vector<std::string> requirements;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {{PlayPlatformId::vrchat, D::pc, {}}, R"({"kind":"route","route":"desktop_play"})", {"steam", "vrchat"},
       {"steam", "steam-sign-in", "platform", "launch"}},
      {{PlayPlatformId::chilloutvr, D::pc, {}}, R"({"kind":"tool","toolId":"chilloutvr"})", {"chilloutvr", "steam"},
       {"steam", "steam-sign-in", "platform", "launch"}},
      {{PlayPlatformId::vrchat, D::quest, C::standalone}, R"({"kind":"headset"})", {},
       {"store-install", "store-launch"}},
      {{PlayPlatformId::vrchat, D::pico, C::pico_connect}, R"({"kind":"route","route":"pico_pcvr"})",
       {"pico_runtime", "steam", "steamvr", "vrchat"},
       {"steam", "steam-sign-in", "platform", "connection-pc", "connection-headset", "launch"}},
      {{PlayPlatformId::vrchat, D::index, C::steamvr_direct}, R"({"kind":"tool","toolId":"vrchat"})",
       {"steam", "steamvr", "vrchat"}, {"steam", "steam-sign-in", "platform", "connection-pc", "connection-headset", "launch"}},
      {{PlayPlatformId::reborn, D::varjo, C::varjo_base}, R"({"kind":"tool","toolId":"reborn"})",
       {"reborn", "steam", "steamvr", "varjo_runtime"},
       {"steam", "steam-sign-in", "platform", "connection-pc", "connection-headset", "launch"}},
  };
  for (const Case& c : cases) {
    auto document = get_play_setup_sop(c.selection);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(text(at(*document, "engine")), c.engine);
    EXPECT_EQ(strings_of(at(*document, "requirements")), c.requirements);
    EXPECT_EQ(ids_of(at(*document, "steps"), "id"), c.steps);
    for (const json::Value& step : at(*document, "steps").as_array()) {
      const bool telvo = at(step, "actor").as_string() == "telvo";
      EXPECT_EQ(at(step, "automatic").as_bool(), telvo);
    }
  }

  const json::Value desktop = *get_play_setup_sop({PlayPlatformId::vrchat, D::pc, {}});
  EXPECT_EQ(at(at(desktop, "steps").as_array()[3], "title").as_string(), "Launch VRChat in desktop mode");
  EXPECT_EQ(text(at(desktop, "sources")),
            R"([{"label":"VRChat on Steam","url":"https://store.steampowered.com/app/438100/VRChat/"}])");
  EXPECT_EQ(text(at(desktop, "sopVersions")), R"({"platform":"0.2.0","device":"0.2.0","connection":null})");
  EXPECT_EQ(text(at(desktop, "lastVerification")),
            R"({"date":"2026-11-07","environment":"Windows 11 play-route flow and official upstream documentation",)"
            R"("softwareVersions":[]})");
  EXPECT_EQ(at(desktop, "nextAction").as_string(), "check_environment");
  EXPECT_EQ(text(at(desktop, "selection")), R"({"platform":"vrchat","device":"pc","connection":null})");

  const json::Value standalone = *get_play_setup_sop({PlayPlatformId::vrchat, D::quest, C::standalone});
  EXPECT_EQ(at(at(standalone, "steps").as_array()[0], "explanation").as_string(),
            "Open Meta Horizon Store inside the headset and install VRChat. No PC streaming software is needed.");
  EXPECT_EQ(ids_of(at(standalone, "sources"), "label"),
            (std::vector<std::string>{"VRChat on Steam", "VRChat standalone getting started"}));
  EXPECT_EQ(at(standalone, "nextAction").as_string(), "follow_sop");

  const json::Value pico = *get_play_setup_sop({PlayPlatformId::vrchat, D::pico, C::pico_connect});
  const json::Value& pc_step = at(pico, "steps").as_array()[3];
  EXPECT_EQ(at(pc_step, "actor").as_string(), "open");
  EXPECT_EQ(at(pc_step, "verification").as_string(), "Check local software presence for `pico_runtime` and `steamvr`.");
  EXPECT_EQ(at(at(pico, "sources").as_array()[1], "label").as_string(), "PICO Connect");

  const json::Value link = *get_play_setup_sop({PlayPlatformId::vrchat, D::quest, C::steam_link});
  const json::Value& link_pc = at(link, "steps").as_array()[3];
  EXPECT_EQ(at(link_pc, "actor").as_string(), "player");
  EXPECT_EQ(at(link_pc, "verification").as_string(),
            "Check local software presence for `steamvr` and confirm the companion app is ready.");
  EXPECT_EQ(at(link_pc, "explanation").as_string(),
            "Install and open Steam Link (and SteamVR) on this PC following "
            "https://help.steampowered.com/en/faqs/view/0E2C-406B-9135-38A4.");

  for (const PlaySetupSelection& refused : {PlaySetupSelection{PlayPlatformId::reborn, D::pc, {}},
                                            PlaySetupSelection{PlayPlatformId::vrchat, D::pc, C::steam_link},
                                            PlaySetupSelection{PlayPlatformId::vrchat, D::pico, {}},
                                            PlaySetupSelection{PlayPlatformId::chilloutvr, D::quest, C::standalone}}) {
    EXPECT_EQ(get_play_setup_sop(refused).error(), "telvo.scenario.invalid_params");
  }
}

}  // namespace
}  // namespace telvo::orchestrator
