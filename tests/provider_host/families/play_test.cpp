// The play family through its route: the payload and route checks before the control, the
// unavailable answer without the control, and the snapshot of each method over a scripted
// route control whose programs are missing.
#include <gtest/gtest.h>

#include <string>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "project_manager/play/play_session_control.hpp"
#include "provider_host/families/play.hpp"
#include "support/fake_clock.hpp"
#include "support/named_methods.hpp"

namespace telvo::provider_host {
namespace play_test {

using project_manager::AppFact;
using project_manager::PlayRoute;

class MissingPrograms final : public project_manager::PlayRouteControl {
 public:
  std::vector<AppFact> observe_app(PlayRoute route) override {
    std::vector<AppFact> facts;
    for (std::string_view c : project_manager::play_route_components(route)) {
      facts.push_back(AppFact{std::nullopt, std::string(c), "missing"});
    }
    return facts;
  }
  Result<std::vector<project_manager::ProcessIdentity>, std::string> find_app_process(PlayRoute) override {
    return std::vector<project_manager::ProcessIdentity>{};
  }
  Result<void, std::string> start_app(const project_manager::LaunchSpec&) override {
    return unexpected(std::string("start_failed"));
  }
  Result<void, std::string> close_app(const project_manager::ProcessIdentity&) override {
    return unexpected(std::string("close_failed"));
  }
};

class PlayRoutesTest : public ::testing::Test {
 protected:
  json::Value call(project_manager::PlaySessionControl* with, const std::string& method, const std::string& kind,
                   const std::string& params, const std::string& command_id = "") {
    std::string text = R"({"contractVersion":"0.1","requestId":"r","correlationId":"c","kind":")" + kind +
                       R"(","method":")" + method + R"(","params":)" + params;
    if (!command_id.empty()) text += R"(,"commandId":)" + command_id;
    const json::Value payload = json::parse_json_value_text(text + "}").value();
    // The response the binder writes of the answer, as the family's requests get it.
    const RouteRequest request{method, payload, "r", "c"};
    const RouteCall route(request, nullptr);
    return answer_of(route, route_play_session_method(with, telvo::test::play_method(method), payload)).payload;
  }
  static std::string code_of(const json::Value& answer) {
    const json::Value* error = answer.get("error");
    return error == nullptr ? "ok" : error->get("code")->as_string();
  }

  std::shared_ptr<project_manager::PlaySessionControl> control = project_manager::new_play_session_control(
      std::make_shared<MissingPrograms>(), std::make_shared<testing::FakeClock>(),
      [](std::function<void()>) { return true; });  // the workers never run here
};

constexpr const char* kInvalid = "telvo.play_session.invalid_params";

TEST_F(PlayRoutesTest, ChecksBeforeTheControl) {
  struct Case {
    std::string method, kind, params, command_id, code;
  };
  const Case cases[] = {
      {"environment.observePlay", "query", R"({"route":"desktop_play"})", "", "ok"},
      {"environment.observePlay", "query", R"({"route":"pico_pcvr"})", "", "ok"},
      {"environment.observePlay", "query", R"({"route":"pc_avatar"})", "", kInvalid},
      {"environment.observePlay", "query", R"({"route":"DESKTOP_PLAY"})", "", kInvalid},
      {"environment.observePlay", "query", R"({})", "", kInvalid},
      {"environment.observePlay", "query", R"({"route":"desktop_play"})", R"("cmd-1")", kInvalid},
      {"environment.observePlay", "command", R"({"route":"desktop_play"})", "", kInvalid},
      {"environment.observePlay", "Query", R"({"route":"desktop_play"})", "", kInvalid},
      {"environment.startPlay", "command", R"({"route":"desktop_play"})", "", kInvalid},
      {"environment.startPlay", "command", R"({"route":"desktop_play"})", R"("bad id!")", kInvalid},
      {"environment.startPlay", "command", R"({"route":"desktop_play"})", R"(7)", kInvalid},
      {"environment.startPlay", "query", R"({"route":"desktop_play"})", R"("cmd-1")", kInvalid},
      {"environment.stopPlay", "command", R"({"route":"desktop_play","x":1})", R"("cmd-2")", kInvalid},
      {"environment.stopPlay", "command", R"(["desktop_play"])", R"("cmd-2")", kInvalid},
  };
  for (const Case& c : cases) {
    const std::string what = c.method + " " + c.kind + " " + c.params + " " + c.command_id;
    EXPECT_EQ(code_of(call(control.get(), c.method, c.kind, c.params, c.command_id)), c.code) << what;
    // Without the control a valid request is unavailable; an invalid one stays invalid.
    EXPECT_EQ(code_of(call(nullptr, c.method, c.kind, c.params, c.command_id)),
              c.code == "ok" ? "telvo.play_session.unavailable" : c.code)
        << what;
  }
  const json::Value refused = call(nullptr, "environment.observePlay", "query", R"({"route":"desktop_play"})");
  EXPECT_EQ(json::to_compact_string(*refused.get("error")),
            R"({"contractVersion":"0.1","code":"telvo.play_session.unavailable","category":"unavailable",)"
            R"("messageKey":"errors.playSession.unavailable","recoverable":true,"retryable":false,"correlationId":"c"})");
}

TEST_F(PlayRoutesTest, AnswersTheRouteSnapshot) {
  const json::Value observed = call(control.get(), "environment.observePlay", "query", R"({"route":"pico_pcvr"})");
  ASSERT_EQ(code_of(observed), "ok") << json::to_compact_string(observed);
  const json::Value& snapshot = *observed.get("value")->get("playSession");
  EXPECT_EQ(snapshot.get("schemaVersion")->as_string(), "telvo.play-session/v0.2");
  EXPECT_EQ(snapshot.get("route")->as_string(), "pico_pcvr");
  EXPECT_EQ(observed.get("value")->as_object().size(), 1u);

  const json::Value started =
      call(control.get(), "environment.startPlay", "command", R"({"route":"desktop_play"})", R"("cmd-1")");
  ASSERT_EQ(code_of(started), "ok") << json::to_compact_string(started);
  EXPECT_EQ(started.get("value")->get("playSession")->get("route")->as_string(), "desktop_play");
  // The same command id for another action is the control's invalid command.
  EXPECT_EQ(code_of(call(control.get(), "environment.stopPlay", "command", R"({"route":"desktop_play"})", R"("cmd-1")")),
            "telvo.play_session.invalid_command");
  EXPECT_EQ(code_of(call(control.get(), "environment.stopPlay", "command", R"({"route":"desktop_play"})", R"("cmd-2")")),
            "ok");
}

}  // namespace play_test
}  // namespace telvo::provider_host
