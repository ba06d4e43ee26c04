// The environment-side routes' shared payload checks and family error records.
#include <gtest/gtest.h>

#include <string>

#include "core/json_parse.hpp"
#include "provider_host/families/shared/environment_route_checks.hpp"

namespace telvo::provider_host {
namespace environment_route_checks_test {

json::Value parse(std::string_view text) { return json::parse_json_value_text(text).value(); }

constexpr std::string_view kQuery =
    R"({"contractVersion":"0.1","requestId":"r","correlationId":"c","kind":"query","method":"m","params":{"a":1}})";

TEST(EnvironmentRouteChecks, PayloadShapes) {
  const PayloadShape query{"query", 1, 1, CommandIdRule::none};
  const PayloadShape command{"command", 0, 2, CommandIdRule::identifier};
  struct Case {
    std::string payload;
    const PayloadShape* shape;
    bool fits;
  };
  const std::string cmd_head = R"({"contractVersion":"0.1","requestId":"r","correlationId":"c","kind":"command",)"
                               R"("method":"m","params":{},"commandId":)";
  const Case cases[] = {
      {std::string(kQuery), &query, true},
      // an extra key (a commandId on a query), a missing key
      {R"({"contractVersion":"0.1","requestId":"r","correlationId":"c","kind":"query","method":"m","params":{"a":1},"commandId":"x"})",
       &query, false},
      {R"({"contractVersion":"0.1","requestId":"r","correlationId":"c","kind":"query","params":{"a":1}})", &query, false},
      {R"({"contractVersion":"0.2","requestId":"r","correlationId":"c","kind":"query","method":"m","params":{"a":1}})",
       &query, false},
      {R"({"contractVersion":"0.1","requestId":"r","correlationId":"c","kind":"Query","method":"m","params":{"a":1}})",
       &query, false},
      {R"({"contractVersion":"0.1","requestId":"","correlationId":"c","kind":"query","method":"m","params":{"a":1}})",
       &query, false},
      {R"({"contractVersion":"0.1","requestId":"r","correlationId":5,"kind":"query","method":"m","params":{"a":1}})",
       &query, false},
      {R"({"contractVersion":"0.1","requestId":"r","correlationId":"c","kind":"query","method":"m","params":{}})",
       &query, false},
      {R"({"contractVersion":"0.1","requestId":"r","correlationId":"c","kind":"query","method":"m","params":[1]})",
       &query, false},
      {R"([1])", &query, false},
      {cmd_head + R"("cmd-1:a.b_c"})", &command, true},
      {cmd_head + R"("has space"})", &command, false},
      {cmd_head + R"(""})", &command, false},
      {cmd_head + R"(7})", &command, false},
      {cmd_head + "\"" + std::string(129, 'a') + "\"}", &command, false},
      // a command without its commandId
      {R"({"contractVersion":"0.1","requestId":"r","correlationId":"c","kind":"command","method":"m","params":{}})",
       &command, false},
      // the right keys under the wrong kind
      {cmd_head.substr(0, cmd_head.find("command")) + R"(query","method":"m","params":{},"commandId":"x"})", &command,
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(payload_fits(parse(c.payload), *c.shape), c.fits) << c.payload;
}

TEST(EnvironmentRouteChecks, CommandIdRules) {
  struct Case {
    std::string id;
    CommandIdRule rule;
    bool fits;
  };
  const Case cases[] = {
      {std::string(128, 'a'), CommandIdRule::identifier, true},
      {std::string(129, 'a'), CommandIdRule::identifier, false},
      {std::string(256, 'a'), CommandIdRule::terms_identifier, true},
      {std::string(257, 'a'), CommandIdRule::terms_identifier, false},
      {"naïve", CommandIdRule::identifier, false},
      {"naïve plan #1", CommandIdRule::printable, true},
      {"tab\there", CommandIdRule::printable, false},
      {"c1\xC2\x85", CommandIdRule::printable, false},
      {"bad\xFF", CommandIdRule::printable, false},
      {"", CommandIdRule::printable, false},
      {"x", CommandIdRule::none, false},
  };
  for (const Case& c : cases) EXPECT_EQ(fits_command_id_rule(c.id, c.rule), c.fits) << c.id;
}

TEST(EnvironmentRouteChecks, FamilyErrorRecords) {
  using namespace environment_families;
  struct Case {
    RouteError error;
    RouteError expected;
  };
  const Case cases[] = {
      {kNetwork.invalid(), {"telvo.network.invalid_intent", "errors.network.failed", "validation"}},
      {kDeployment.invalid(), {"telvo.deployment.invalid_intent", "errors.deployment.failed", "validation"}},
      {kPlay.invalid_command(), {"telvo.play_session.invalid_command", "errors.playSession.unavailable", "validation"}},
      {kScenario.unavailable(), {"telvo.scenario.unavailable", "errors.scenario.failed", "unavailable"}},
      {kGameWindow.invalid(), {"telvo.game_window.invalid_params", "errors.gameWindow.invalidParams", "validation"}},
      {kGameWindow.unavailable(), {"telvo.game_window.unavailable", "errors.gameWindow.unavailable", "unavailable"}},
      {kInstallerTools.invalid(),
       {"telvo.installer_tool.invalid_params", "errors.externalTool.unavailable", "validation"}},
      {kConnectionTools.unavailable(),
       {"telvo.external_tool.unavailable", "errors.externalTool.unavailable", "unavailable"}},
      {kTerms.invalid(), {"telvo.terms.invalid_params", "errors.terms.failed", "validation"}},
      {kManagerApps.unavailable(), {"telvo.manager_apps.unavailable", "errors.playSession.unavailable", "unavailable"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, c.expected) << c.expected.code;
}

}  // namespace environment_route_checks_test
}  // namespace telvo::provider_host
