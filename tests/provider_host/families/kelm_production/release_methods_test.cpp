// The release methods behind the router: the reads answer at once, the commands run their early
// check only on an idle lane and then start a lane task, and the task's result.
#include <gtest/gtest.h>

#include "provider_host/families/kelm_production/kelm_routes_fixture.hpp"
#include "provider_host/families/kelm_production/release_methods.hpp"

namespace telvo::provider_host {
namespace release_methods_test {

using test::outcome_text;

class KelmReleaseRoutes : public test::KelmRoutesFixture {
 protected:
  void SetUp() override {
    KelmRoutesFixture::SetUp();
    routes->installed_for_setup().release = make_kelm_release_operations();
    store_line("n3-r", "succeeded");
    orchestrator::ProductionRun run = *orchestrator::load_production_run(*service, "n3-r");
    run.result = test::parse_json_text(R"({"facts":{"avatarGlobalObjectId":"GlobalObjectId_V1-2-a"}})");
    run.project_fingerprint = adapter->fingerprint();
    run.unity_fingerprint = "unity-1";
    ASSERT_TRUE(orchestrator::save_production_run(*service, run).has_value());
  }
  static std::string params(const std::string& extra = "") {
    return R"({"schemaVersion":"0.1","runId":"n3-r")" + extra + "}";
  }
  bool lane_empty() {
    auto entries = list_lane_entries(*routes);
    return entries && entries->queue.empty() && entries->running.empty();
  }
};

TEST_F(KelmReleaseRoutes, ReadsAnswerAtOnce) {
  auto state = call("releaseState", "query", params());
  ASSERT_TRUE(state.has_value()) << outcome_text(state);
  EXPECT_EQ(json::to_compact_string(*state),
            R"({"schemaVersion":"0.1","runId":"n3-r","turntable":null,"uploads":[],"localTests":[],)"
            R"("uploadEligibility":null,"editorOpen":false})");
  EXPECT_EQ(outcome("turntableFrame", "query", params(R"(,"index":59)")),
            "turntable_missing: This Avatar has no turntable yet.");
  EXPECT_EQ(outcome("turntableFrame", "query", params(R"(,"index":60)")),
            "params_invalid: A turntable frame index is 0 to 59.");
}

TEST_F(KelmReleaseRoutes, CommandsAreCheckedOnAnIdleLaneBeforeAnythingIsQueued) {
  struct Case {
    const char* verb;
    std::string params;
    std::function<void()> script;
    std::string answer;
  };
  const Case cases[] = {
      {"upload", params(R"(,"avatarName":" Kit","rightsConfirmed":true)"), [] {},
       "avatar_name_invalid: Give the Avatar a name of 1 to 64 characters."},
      {"upload", params(R"(,"avatarName":"Kit","rightsConfirmed":false)"), [] {},
       "rights_unconfirmed: Confirm that you have the rights to upload this content."},
      {"upload", params(R"(,"avatarName":"Kit","rightsConfirmed":true)"), [&] { adapter->content++; },
       "project_drift: The work project changed since its last check. Check it again before building with the SDK."},
      {"localTest", params(), [&] { adapter->editor.version = "2022.3.22f1c1"; },
       "editor_drift: The selected Editor identity changed."},
      {"bakeTurntable", params(), [&] { adapter->locked = true; },
       "project_open: Close Unity for this work project, then bake the turntable. You can save and close Unity "
       "first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto kept_content = adapter->content;
    const auto kept_editor = adapter->editor;
    c.script();
    EXPECT_EQ(outcome(c.verb, "command", c.params), c.answer);
    EXPECT_TRUE(lane_empty());
    adapter->content = kept_content;
    adapter->editor = kept_editor;
    adapter->locked = false;
  }
}

TEST_F(KelmReleaseRoutes, ABusyLaneQueuesTheCommandUncheckedAndTheTaskJudgesIt) {
  hold_lane("n3-other");
  adapter->locked = true;
  auto started = call("bakeTurntable", "command", params());
  ASSERT_TRUE(started.has_value()) << outcome_text(started);
  const std::string task_id = started->get("taskId")->as_string();
  started->as_object().remove("taskId");
  EXPECT_EQ(json::to_compact_string(*started),
            R"({"schemaVersion":"0.1","operation":"kelm.production.bakeTurntable","runId":"n3-r"})");
  release_all();
  EXPECT_TRUE(orchestrator::test::eventually([&] { return status(task_id).state == orchestrator::TaskState::failed; }));
}

TEST_F(KelmReleaseRoutes, AFinishedTaskReportsTheFamilyAsItsOperation) {
  // Runs the release task under a live task, optionally cancelled while the SDK job runs.
  auto run_task = [&](const ReleaseTaskState& state, bool cancel_during_job) {
    auto g = gate();
    const std::string id = submit([g](const orchestrator::TaskHandle&) -> orchestrator::TaskBodyOutcome {
      g->wait();
      return std::optional<json::Value>(json::Value());
    });
    EXPECT_TRUE(orchestrator::test::eventually([&] { return status(id).state == orchestrator::TaskState::running; }));
    if (cancel_during_job) {
      adapter->on_call = [this, id](std::string_view slot) {
        if (slot == "start_sdk_upload" || slot == "start_local_test") (void)runtime->request_task_cancellation(id);
      };
    }
    auto result = run_release_task(state, handle(id));
    adapter->on_call = nullptr;
    g->open();
    return result;
  };
  const ReleaseTaskState local_test{ReleaseCommand::local_test, "n3-r", "", std::nullopt, service};
  const ReleaseTaskState upload{ReleaseCommand::upload, "n3-r", "Kit", std::nullopt, service};
  auto result = run_task(local_test, false);
  ASSERT_TRUE(result.has_value()) << result.error().code;
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(json::to_compact_string(**result), R"({"schemaVersion":"0.1","operation":"kelm.production","runId":"n3-r"})");

  // Cancelled after the SDK finished: the local test keeps its result, the upload ends without.
  result = run_task(local_test, true);
  ASSERT_TRUE(result.has_value()) << result.error().code;
  EXPECT_TRUE(result->has_value());
  result = run_task(upload, true);
  ASSERT_TRUE(result.has_value()) << result.error().code;
  EXPECT_FALSE(result->has_value());
}

}  // namespace release_methods_test
}  // namespace telvo::provider_host
