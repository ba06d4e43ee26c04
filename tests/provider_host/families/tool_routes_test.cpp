// The two tool families through their routes: payload, tool id, action and command id checks
// before the table is looked at; the table's hand-offs answering under their keys; hand-off
// failures as the family's invalid command or unavailable answers.
#include <gtest/gtest.h>

#include <string>

#include "core/json_write.hpp"
#include "provider_host/families/shared/environment_payload.hpp"
#include "orchestrator/tool_descriptors.hpp"
#include "provider_host/families/shared/tool_tables.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "support/fake_clock.hpp"

namespace telvo::provider_host {
RouteModulePtr make_installer_tools_family(const RouteFacilities& facilities);
RouteModulePtr make_connection_tools_family(const RouteFacilities& facilities);

namespace tool_routes_test {

using orchestrator::ProcessIdentity;
using test::code_of;
using test::environment_payload;

class FakeInstallerControl final : public orchestrator::InstallerToolControl {
 public:
  Result<orchestrator::InstalledToolObservation, std::string> observe_installed_tool() override {
    return orchestrator::InstalledToolObservation{std::filesystem::path("/opt/VRCX"),
                                                  std::filesystem::path("/opt/VRCX/VRCX.exe"), "1.0", "installed"};
  }
  Result<std::vector<ProcessIdentity>, std::string> list_tool_processes() override {
    return std::vector<ProcessIdentity>{};
  }
  Result<void, std::string> launch_installed_tool(const std::filesystem::path&) override {
    ++launches;
    return {};
  }
  Result<void, std::string> close_app(const ProcessIdentity&) override { return {}; }
  int launches = 0;
};

class FakeSteamControl final : public orchestrator::ExternalAppControl {
 public:
  orchestrator::SteamAppObservation observe_app() override {
    return orchestrator::SteamAppObservation{std::filesystem::path("/steam/VRChat.exe"), std::string("42"), "installed",
                                             true};
  }
  Result<std::vector<ProcessIdentity>, std::string> find_app_process() override {
    return std::vector<ProcessIdentity>{};
  }
  Result<void, std::string> start_app(orchestrator::SteamAppAction) override {
    ++starts;
    return {};
  }
  Result<void, std::string> close_app(const ProcessIdentity&) override { return {}; }
  int starts = 0;
};

class ToolRoutesTest : public ::testing::Test {
 protected:
  ToolRoutesTest() {
    auto tables = std::make_shared<ToolTables>();
    tables->installer.emplace("vrcx", std::make_shared<orchestrator::InstallerToolHandoff>(
                                          installer, clock, orchestrator::steady_monotonic_clock(), "vrcx"));
    tables->connection.emplace("vrchat", std::make_shared<orchestrator::ExternalToolHandoff>(
                                             steam, clock, orchestrator::steady_monotonic_clock(), "vrchat"));
    facilities.parts.add<ToolTables>(tables);
  }

  json::Value call(const json::Value& payload, bool with_table = true) {
    RouteFacilities f = facilities;
    if (!with_table) f.parts.add<ToolTables>(nullptr);
    const std::string method = payload.get("method")->as_string();
    const bool installer_method = method.find("Installer") != std::string::npos;
    return test::answer_payload(installer_method ? &make_installer_tools_family : &make_connection_tools_family, f,
                                payload);
  }

  std::shared_ptr<FakeInstallerControl> installer = std::make_shared<FakeInstallerControl>();
  std::shared_ptr<FakeSteamControl> steam = std::make_shared<FakeSteamControl>();
  std::shared_ptr<telvo::testing::FakeClock> clock = std::make_shared<telvo::testing::FakeClock>();
  RouteFacilities facilities;
};

constexpr const char* kInstallerInvalid = "telvo.installer_tool.invalid_params";
constexpr const char* kConnectionInvalid = "telvo.external_tool.invalid_params";

TEST_F(ToolRoutesTest, RequestChecksPerFamily) {
  const std::string id128(128, 'a');
  const std::string id129(129, 'a');
  struct Case {
    std::string method, kind, params;
    std::optional<std::string> command_id;
    bool with_table;
    std::string code;
  };
  const Case cases[] = {
      // Tool ids belong to one family.
      {"tools.observeInstaller", "query", R"({"toolId":"vrcft"})", {}, true, kInstallerInvalid},
      {"tools.observeConnection", "query", R"({"toolId":"slimevr"})", {}, true, kConnectionInvalid},
      {"tools.observeConnection", "query", R"({"toolId":"VRChat"})", {}, true, kConnectionInvalid},
      // A known id the table does not hold is unavailable.
      {"tools.observeConnection", "query", R"({"toolId":"vrcft"})", {}, true, "telvo.external_tool.unavailable"},
      {"tools.observeInstaller", "query", R"({"toolId":"slimevr"})", {}, true, "telvo.installer_tool.unavailable"},
      // Actions are the family's own.
      {"tools.actInstaller", "command", R"({"toolId":"vrcx","action":"install"})", "i1", true, kInstallerInvalid},
      {"tools.actConnection", "command", R"({"toolId":"vrchat","action":"install"})", "c1", true, "ok"},
      {"tools.actConnection", "command", R"({"toolId":"vrchat","action":"Start"})", "c2", true, kConnectionInvalid},
      // Command ids: identifier rule, 1 to 128 bytes.
      {"tools.actConnection", "command", R"({"toolId":"vrchat","action":"start"})", id128, true, "ok"},
      {"tools.actConnection", "command", R"({"toolId":"vrchat","action":"start"})", id129, true, kConnectionInvalid},
      {"tools.actConnection", "command", R"({"toolId":"vrchat","action":"start"})", "a b", true, kConnectionInvalid},
      {"tools.actConnection", "command", R"({"toolId":"vrchat","action":"start"})", "a/b", true, kConnectionInvalid},
      {"tools.actConnection", "command", R"({"toolId":"vrchat","action":"start"})", {}, true, kConnectionInvalid},
      // Key sets, kinds and parameter counts.
      {"tools.observeConnection", "query", R"({"toolId":"vrchat","action":"start"})", {}, true, kConnectionInvalid},
      {"tools.observeConnection", "query", R"({"toolId":"vrchat"})", "x", true, kConnectionInvalid},
      {"tools.observeConnection", "Query", R"({"toolId":"vrchat"})", {}, true, kConnectionInvalid},
      {"tools.observeInstaller", "command", R"({"toolId":"vrcx"})", {}, true, kInstallerInvalid},
      {"tools.observeInstaller", "query", "absent", {}, true, kInstallerInvalid},
      {"tools.observeInstaller", "query", R"({"toolId":7})", {}, true, kInstallerInvalid},
      // Without the table: valid requests are unavailable, invalid ones still invalid.
      {"tools.observeInstaller", "query", R"({"toolId":"vrcx"})", {}, false, "telvo.installer_tool.unavailable"},
      {"tools.actConnection", "command", R"({"toolId":"vrchat","action":"stop"})", "c3", false,
       "telvo.external_tool.unavailable"},
      {"tools.observeInstaller", "query", R"({"toolId":"vrcft"})", {}, false, kInstallerInvalid},
  };
  for (const Case& c : cases) {
    const json::Value answer = call(environment_payload(c.method, c.kind, c.params, c.command_id), c.with_table);
    EXPECT_EQ(code_of(answer), c.code) << c.method << " " << c.params << " " << c.command_id.value_or("-");
    if (c.code != "ok") {
      const json::Value& error = *answer.get("error");
      EXPECT_EQ(error.get("messageKey")->as_string(), "errors.externalTool.unavailable");
      EXPECT_EQ(error.get("category")->as_string(),
                c.code.ends_with("unavailable") ? std::string("unavailable") : std::string("validation"));
      EXPECT_EQ(error.get("params"), nullptr);
    }
  }
}

// Params and payloads of odd forms: each gets exactly the family's invalid-params answer, with the
// table or without it.
TEST_F(ToolRoutesTest, OddRequestsGetTheFamilysOneRefusal) {
  struct Case {
    std::string method, kind, params;
    std::optional<std::string> command_id;
  };
  const Case cases[] = {
      {"tools.observeInstaller", "query", "null", {}},
      {"tools.observeInstaller", "query", "[]", {}},
      {"tools.observeInstaller", "query", R"(["vrcx"])", {}},
      {"tools.observeInstaller", "query", R"("vrcx")", {}},
      {"tools.observeInstaller", "query", R"({"toolId":null})", {}},
      {"tools.observeInstaller", "query", R"({"toolId":["vrcx"]})", {}},
      {"tools.observeInstaller", "query", R"({"tool":"vrcx"})", {}},
      {"tools.observeInstaller", "query", "{}", {}},
      {"tools.observeConnection", "query", R"({"toolId":"vrchat","x":null})", {}},
      {"tools.actConnection", "command", R"({"toolId":"vrchat"})", "c1"},
      {"tools.actConnection", "command", R"({"toolId":"vrchat","action":null})", "c1"},
      {"tools.actConnection", "command", R"({"toolId":"vrchat","action":1})", "c1"},
      {"tools.actConnection", "command", R"({"toolId":null,"action":"start"})", "c1"},
      {"tools.actConnection", "command", R"({"action":"start","x":"vrchat"})", "c1"},
      {"tools.actConnection", "command", R"(["vrchat","start"])", "c1"},
      {"tools.actConnection", "command", R"({"toolId":"vrchat","action":"start","x":1})", "c1"},
      {"tools.actConnection", "query", R"({"toolId":"vrchat","action":"start"})", "c1"},
      {"tools.actConnection", "command", "absent", "c1"},
  };
  for (const bool with_table : {true, false}) {
    for (const Case& c : cases) {
      const bool installer = c.method.find("Installer") != std::string::npos;
      const json::Value refusal =
          call(environment_payload(installer ? "tools.observeInstaller" : "tools.observeConnection", "query", "{}"),
               with_table);
      EXPECT_EQ(code_of(refusal), installer ? kInstallerInvalid : kConnectionInvalid);
      const json::Value answer = call(environment_payload(c.method, c.kind, c.params, c.command_id), with_table);
      EXPECT_EQ(json::to_compact_string(answer), json::to_compact_string(refusal))
          << c.method << " " << c.params << " table " << with_table;
    }
  }
  // A payload member the method does not take refuses, however good the params.
  json::Value extra =
      environment_payload("tools.actConnection", "command", R"({"toolId":"vrchat","action":"start"})", "c9");
  extra.as_object().insert("x", json::Value(1));
  EXPECT_EQ(code_of(call(extra)), kConnectionInvalid);
}

TEST_F(ToolRoutesTest, SnapshotsAnswerUnderTheFamilyKeys) {
  const json::Value installer_answer =
      call(environment_payload("tools.observeInstaller", "query", R"({"toolId":"vrcx"})"));
  ASSERT_EQ(code_of(installer_answer), "ok");
  const json::Value& snapshot = *installer_answer.get("value")->get("installerTool");
  EXPECT_EQ(snapshot.get("schemaVersion")->as_string(), "telvo.installer-tool/v0.1");
  EXPECT_EQ(snapshot.get("toolId")->as_string(), "vrcx");
  EXPECT_EQ(snapshot.get("presence")->as_string(), "installed");

  const json::Value connection_answer =
      call(environment_payload("tools.observeConnection", "query", R"({"toolId":"vrchat"})"));
  ASSERT_EQ(code_of(connection_answer), "ok");
  EXPECT_EQ(connection_answer.get("value")->get("toolConnection")->get("schemaVersion")->as_string(),
            "telvo.external-tool/v0.4");
}

TEST_F(ToolRoutesTest, RepeatedCommandIdActsOnceAndRefusesAnotherAction) {
  const std::string start = R"({"toolId":"vrchat","action":"start"})";
  EXPECT_EQ(code_of(call(environment_payload("tools.actConnection", "command", start, "same"))), "ok");
  EXPECT_EQ(code_of(call(environment_payload("tools.actConnection", "command", start, "same"))), "ok");
  EXPECT_EQ(steam->starts, 1);
  const json::Value refused = call(environment_payload("tools.actConnection", "command",
                                                       R"({"toolId":"vrchat","action":"stop"})", "same"));
  EXPECT_EQ(code_of(refused), "telvo.external_tool.invalid_command");
  EXPECT_EQ(refused.get("error")->get("category")->as_string(), "validation");

  const std::string installer_start = R"({"toolId":"vrcx","action":"start"})";
  EXPECT_EQ(code_of(call(environment_payload("tools.actInstaller", "command", installer_start, "i"))), "ok");
  EXPECT_EQ(code_of(call(environment_payload("tools.actInstaller", "command", installer_start, "i"))), "ok");
  EXPECT_EQ(installer->launches, 1);
  EXPECT_EQ(code_of(call(environment_payload("tools.actInstaller", "command", R"({"toolId":"vrcx","action":"cancel"})",
                                             "i"))),
            "telvo.installer_tool.invalid_command");
}

TEST(ToolTablesTest, HoldsOneHandoffPerBuiltInTool) {
  auto probe = orchestrator::new_environment_probe(
      orchestrator::EnvironmentProbeInputs{platform::fixed_environment({{"HOME", "/nonexistent-home"}}), nullptr, {}, {}});
  auto tables = build_tool_tables(probe, platform::fixed_environment({}), std::nullopt,
                                  std::make_shared<telvo::testing::FakeClock>());
  EXPECT_EQ(tables->installer.size(), orchestrator::official_tools().size());
  EXPECT_EQ(tables->connection.size(), orchestrator::external_tools().size());
  for (const char* id : {"slimevr", "vrct", "vrcx", "vrcs"}) EXPECT_EQ(tables->installer.count(id), 1u) << id;
  // Nothing installed here: observing answers a snapshot, not a failure.
  auto observed = tables->installer.at("vrcx")->observe_installer_tool();
  ASSERT_TRUE(observed.has_value()) << observed.error();
  EXPECT_EQ(observed->presence, "missing");
}

}  // namespace tool_routes_test
}  // namespace telvo::provider_host
