// The manager apps and game window families through their routes: the shared payload checks,
// the manager scan only with the environment service, the game window without any service and
// its probe's failure as the unavailable answer.
#include <gtest/gtest.h>

#include <string>

#include "project_manager/play/game_window.hpp"
#include "provider_host/families/game_window.hpp"
#include "provider_host/families/manager_apps.hpp"
#include "provider_host/families/shared/environment_payload.hpp"
#include "provider_host/families/shared/environment_services.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "support/fake_clock.hpp"

namespace telvo::provider_host {
namespace desktop_routes_test {

using test::code_of;
using test::environment_payload;

class FakeWindowProbe final : public project_manager::GameWindowProbe {
 public:
  Result<std::vector<std::uint32_t>, std::string> list_desktop_processes() override {
    if (fails) return unexpected(std::string("process list unreadable"));
    return std::vector<std::uint32_t>{};
  }
  Result<std::vector<platform::WindowRecord>, std::string> list_desktop_windows() override {
    return std::vector<platform::WindowRecord>{};
  }
  std::optional<std::uint32_t> foreground_process_id() override { return std::nullopt; }
  bool fails = false;
};

class DesktopRoutesTest : public ::testing::Test {
 protected:
  json::Value manager_apps(const json::Value& payload, bool with_service = true) {
    RouteFacilities facilities;
    if (with_service) {
      facilities.parts.add<ManagerAppsScan>(std::make_shared<ManagerAppsScan>(ManagerAppsScan{[] {
        orchestrator::ManagerApps apps;
        apps.captured_at = "2026-12-15T00:00:00.000Z";
        apps.apps.push_back(orchestrator::ManagerApp{"unity_hub", "not_found", std::nullopt});
        return apps;
      }}));
    }
    return test::answer_payload(&make_manager_apps_family, facilities, payload);
  }
  json::Value game_window(const json::Value& payload) {
    auto probe = window_probe;
    auto clock = std::make_shared<telvo::testing::FakeClock>();
    return test::answer_payload([probe, clock](const RouteFacilities&) { return make_game_window_family_over(probe, clock); },
                                RouteFacilities{}, payload);
  }
  std::shared_ptr<FakeWindowProbe> window_probe = std::make_shared<FakeWindowProbe>();
};

TEST_F(DesktopRoutesTest, PayloadChecksOfBothMethods) {
  struct Case {
    std::string kind, params;
    std::optional<std::string> command_id;
    bool ok;
  };
  const Case cases[] = {
      {"query", "{}", {}, true},
      {"query", R"({"x":1})", {}, false},
      {"query", "null", {}, false},
      {"query", "absent", {}, false},
      {"query", "{}", "c-1", false},
      {"command", "{}", {}, false},
      {"Query", "{}", {}, false},
      {"query", "[]", {}, false},
      {"query", "[{}]", {}, false},
      {"query", R"("")", {}, false},
      {"query", R"({"x":null})", {}, false},
  };
  for (const Case& c : cases) {
    const json::Value apps =
        manager_apps(environment_payload("environment.inspectManagerApps", c.kind, c.params, c.command_id));
    EXPECT_EQ(code_of(apps), c.ok ? "ok" : "telvo.manager_apps.invalid_params") << c.kind << " " << c.params;
    const json::Value window =
        game_window(environment_payload("environment.observeGameWindow", c.kind, c.params, c.command_id));
    EXPECT_EQ(code_of(window), c.ok ? "ok" : "telvo.game_window.invalid_params") << c.kind << " " << c.params;
    if (!c.ok) {
      EXPECT_EQ(window.get("error")->get("messageKey")->as_string(), "errors.gameWindow.invalidParams");
    }
  }
}

TEST_F(DesktopRoutesTest, ManagerAppsNeedTheEnvironmentService) {
  const json::Value payload = environment_payload("environment.inspectManagerApps", "query", "{}");
  const json::Value answer = manager_apps(payload);
  ASSERT_EQ(code_of(answer), "ok");
  EXPECT_EQ(answer.get("value")->get("managerApps")->get("schemaVersion")->as_string(), "telvo.manager-apps/v0.1");
  // The payload's checks come before the service is looked at.
  EXPECT_EQ(code_of(manager_apps(environment_payload("environment.inspectManagerApps", "query", "[]"), false)),
            "telvo.manager_apps.invalid_params");
  json::Value extra_member = payload;
  extra_member.as_object().insert("x", json::Value(1));
  EXPECT_EQ(code_of(manager_apps(extra_member, false)), "telvo.manager_apps.invalid_params");
  const json::Value absent = manager_apps(payload, false);
  EXPECT_EQ(code_of(absent), "telvo.manager_apps.unavailable");
  EXPECT_EQ(absent.get("error")->get("category")->as_string(), "unavailable");
  EXPECT_EQ(absent.get("error")->get("messageKey")->as_string(), "errors.playSession.unavailable");
}

TEST_F(DesktopRoutesTest, GameWindowAnswersWithoutAnyServiceAndFailsAsUnavailable) {
  const json::Value payload = environment_payload("environment.observeGameWindow", "query", "{}");
  const json::Value answer = game_window(payload);
  ASSERT_EQ(code_of(answer), "ok");
  EXPECT_EQ(answer.get("value")->get("gameWindow")->get("schemaVersion")->as_string(),
            "telvo.game-window-observe/v0.1");
  window_probe->fails = true;
  const json::Value failed = game_window(payload);
  EXPECT_EQ(code_of(failed), "telvo.game_window.unavailable");
  EXPECT_EQ(failed.get("error")->get("messageKey")->as_string(), "errors.gameWindow.unavailable");
  EXPECT_EQ(failed.get("error")->get("category")->as_string(), "unavailable");
}

}  // namespace desktop_routes_test
}  // namespace telvo::provider_host
