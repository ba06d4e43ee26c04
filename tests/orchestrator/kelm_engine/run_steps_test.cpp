// Steps, outcomes and Unity progress of a run: beginning steps, the outcome table with its detail
// texts, the throttling of Unity progress on the virtual clock, the engine's own fingerprint
// stage and the run progress view.
#include <gtest/gtest.h>

#include "kelm_engine_fixture.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/unity_step_context.hpp"

namespace telvo::orchestrator {
namespace run_steps_test {

using test::outcome_text;

class KelmRunSteps : public test::KelmEngineFixture {
 protected:
  void SetUp() override {
    KelmEngineFixture::SetUp();
    run.schema_version = "0.1";
    run.run_id = kRunId;
    run.phase = "assembling";
    run.project_root = service->root() / "projects" / kRunId;
  }
  UnityProgress reading(UnityStage stage, std::optional<std::uint32_t> current, std::string activity) {
    return UnityProgress{stage, current, std::uint32_t{10}, std::move(activity)};
  }

  ProductionRun run;
};

TEST_F(KelmRunSteps, BeginningAStepClosesOnlyARunningOne) {
  ASSERT_EQ(outcome_text(begin_run_step(*service, run, task(), "project", "Prepare")), "ok");
  clock->advance(std::chrono::seconds(3));
  ASSERT_EQ(outcome_text(begin_run_step(*service, run, task(), "materials", "Import")), "ok");
  EXPECT_EQ(step_keys_and_states(run), (std::vector<std::string>{"project:succeeded", "materials:running"}));
  EXPECT_EQ(run.steps[0].ended_at, "2026-03-01T10:00:03.000Z");
  EXPECT_EQ(run.steps[1].started_at, "2026-03-01T10:00:03.000Z");
  EXPECT_EQ(stored().steps, run.steps);
  const auto payloads = drain_progress();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(json::to_compact_string(payloads[1]),
            R"({"operation":"kelm.production","runId":"n3-run1","step":"materials","name":"Import","startedAt":"2026-03-01T10:00:03.000Z"})");
  run.steps.back().state = "failed";
  ASSERT_EQ(outcome_text(begin_run_step(*service, run, task(), "inspect", "Inspect")), "ok");
  EXPECT_EQ(run.steps[1].state, "failed");
  EXPECT_FALSE(run.steps[1].ended_at.has_value());
}

TEST_F(KelmRunSteps, ACancelledTaskBeginsNoStep) {
  cancel_task();
  const auto before = run.steps;
  EXPECT_EQ(outcome_text(begin_run_step(*service, run, task(), "project", "Prepare")), "telvo.task.cancelled");
  EXPECT_EQ(run.steps, before);
  EXPECT_FALSE(std::filesystem::exists(service->root() / "runs"));
}

TEST_F(KelmRunSteps, OutcomeTable) {
  struct Case {
    std::string name;
    Result<void, core::AppErrorV1> outcome;
    bool sources;
    std::string phase;
    std::optional<std::string> error;
    std::string last_state;
    std::string detail;
  };
  core::AppErrorV1 plain = core::new_app_error("telvo.x.plain", core::ErrorCategory::internal, "k", "c");
  plain = core::app_error_with_param(std::move(plain), "count", 3);
  const std::string drift = "telvo.kelm_production.project_drift \xE2\x80\x94 detail: It changed.";
  const std::string open =
      "telvo.kelm_production.project_open \xE2\x80\x94 detail: Open. You can save and close Unity first.; "
      "suggestedAction: kelm.production.closeEditor";
  const Case cases[] = {
      {"success", Result<void, core::AppErrorV1>(), true, "assembling", std::nullopt, "succeeded", ""},
      {"kelm error", unexpected(test::kelm_error("project_drift", "It changed.")), true, "failed", drift, "failed", drift},
      {"suggested action", unexpected(test::kelm_error("project_open", "Open.")), true, "failed", open, "failed", open},
      {"no text params", unexpected(plain), true, "failed", "telvo.x.plain", "failed", "telvo.x.plain"},
      {"cancelled with sources", unexpected(kelm_task_cancelled_error()), true, "stopped", std::nullopt, "stopped", ""},
      {"cancelled without sources", unexpected(kelm_task_cancelled_error()), false, "cancelled", "telvo.task.cancelled",
       "stopped", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductionRun r = run;
    if (c.sources) r.sources.push_back(PreparedSource{"s", SourceRole::avatar, "n", "i", "h", {}});
    r.error = "old";
    r.steps = {ProductionStep{"a", "A", "succeeded", "", "t", "t"}, ProductionStep{"b", "B", "running", "", "t", {}}};
    auto recorded = record_run_outcome(*service, r, c.outcome);
    EXPECT_EQ(recorded.has_value(), c.outcome.has_value());
    if (!c.outcome) {
      EXPECT_EQ(recorded.error(), c.outcome.error());
    }
    EXPECT_EQ(r.phase, c.phase);
    EXPECT_EQ(r.error, c.outcome ? std::optional<std::string>("old") : c.error);
    EXPECT_EQ(r.steps.back().state, c.last_state);
    EXPECT_EQ(r.steps.back().detail, c.detail);
    EXPECT_TRUE(r.steps.back().ended_at.has_value());
    EXPECT_EQ(stored(), r);
  }
  // A success on a run whose last step already ended leaves the steps alone.
  ProductionRun ended = run;
  ended.steps = {ProductionStep{"a", "A", "failed", "x", "t", "t"}};
  ASSERT_EQ(outcome_text(record_run_outcome(*service, ended, {})), "ok");
  EXPECT_EQ(ended.steps, (std::vector<ProductionStep>{ProductionStep{"a", "A", "failed", "x", "t", "t"}}));
  // A failure whose save fails returns the save's error.
  ProductionRun bad = run;
  bad.run_id = "bad id";
  EXPECT_EQ(outcome_text(record_run_outcome(*service, bad, unexpected(test::kelm_error("x")))),
            "run_invalid: Invalid production run identity.");
}

TEST_F(KelmRunSteps, UnityProgressIsThrottledOnTheVirtualClockWhileTheTableKeepsTheLast) {
  ASSERT_EQ(outcome_text(begin_run_step(*service, run, task(), "inspect", "Inspect")), "ok");
  drain_progress();
  auto context = unity_step_context(*service, run, task());
  ASSERT_TRUE(context.has_value());
  UnityStepContext& step = **context;
  const auto feed = [&](UnityProgress p) { ASSERT_EQ(outcome_text(step.update_unity_progress(std::move(p))), "ok"); };
  const auto unity_of = [](const json::Value& payload) { return json::to_compact_string(*payload.get("unity")); };
  struct Poll {
    int after_ms;
    UnityProgress reading;
    bool published;
  };
  const Poll polls[] = {
      {0, reading(UnityStage::importing, 1, "t0"), true},      // the first reading
      {500, reading(UnityStage::importing, 2, "t0"), false},   // a count 0.5 s after
      {700, reading(UnityStage::importing, 3, "t0"), true},    // a count 1.2 s after
      {100, reading(UnityStage::importing, 3, "t0"), false},   // the same reading
      {100, reading(UnityStage::compiling, 3, "t0"), true},    // a new stage at once
      {5000, reading(UnityStage::compiling, 3, "t1"), false},  // activity 5 s after
      {10000, reading(UnityStage::compiling, 3, "t2"), true},  // activity 15 s after
      {14000, reading(UnityStage::compiling, 3, "t3"), false},
      {1000, reading(UnityStage::compiling, std::nullopt, "t3"), true},  // a count that went away
  };
  for (const Poll& poll : polls) {
    clock->advance(std::chrono::milliseconds(poll.after_ms));
    feed(poll.reading);
    const auto payloads = drain_progress();
    EXPECT_EQ(payloads.size(), poll.published ? 1u : 0u) << json::to_compact_string(serialize_unity_progress(poll.reading));
    if (!payloads.empty()) {
      EXPECT_EQ(unity_of(payloads[0]), json::to_compact_string(serialize_unity_progress(poll.reading)));
      EXPECT_EQ(payloads[0].get("step")->as_string(), "inspect");
    }
    auto view = read_run_progress(*service, run);
    ASSERT_TRUE(view.has_value() && view->has_value());
    EXPECT_EQ(unity_of(**view), json::to_compact_string(serialize_unity_progress(poll.reading)));
  }
  context->reset();
  auto view = read_run_progress(*service, run);
  ASSERT_TRUE(view.has_value() && view->has_value());
  EXPECT_EQ((*view)->get("unity"), nullptr);
}

TEST_F(KelmRunSteps, EngineFingerprintStageAndTheProgressView) {
  EXPECT_EQ(outcome_text(unity_step_context(*service, run, task())),
            "invariant_broken: a Unity step runs inside a recorded step");
  EXPECT_FALSE(read_run_progress(*service, run)->has_value());
  ASSERT_EQ(outcome_text(begin_run_step(*service, run, task(), "inspect", "Inspect")), "ok");
  drain_progress();
  clock->advance(std::chrono::milliseconds(90900));
  auto view = read_run_progress(*service, run);
  ASSERT_TRUE(view.has_value() && view->has_value());
  EXPECT_EQ(json::to_compact_string(**view),
            R"({"startedAt":"2026-03-01T10:00:00.000Z","name":"Inspect","step":"inspect","elapsedSeconds":90,"usualSeconds":null})");
  {
    auto guard = report_unity_progress(*service, run, task());
    ASSERT_TRUE(guard.has_value());
    const auto payloads = drain_progress();
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(json::to_compact_string(*payloads[0].get("unity")),
              R"({"stage":"fingerprint","lastActivityAt":"2026-03-01T10:01:30.900Z"})");
    EXPECT_NE(read_run_progress(*service, run)->value().get("unity"), nullptr);
  }
  EXPECT_EQ(read_run_progress(*service, run)->value().get("unity"), nullptr);
  run.steps.back().state = "succeeded";
  EXPECT_FALSE(read_run_progress(*service, run)->has_value());
  run.steps.back() = ProductionStep{"inspect", "Inspect", "running", "", "yesterday", {}};
  EXPECT_FALSE(read_run_progress(*service, run)->has_value());
  // A step not running publishes no fingerprint stage.
  run.steps.back().state = "failed";
  ASSERT_TRUE(report_unity_progress(*service, run, task()).has_value());
  EXPECT_TRUE(drain_progress().empty());
}

}  // namespace run_steps_test
}  // namespace telvo::orchestrator
