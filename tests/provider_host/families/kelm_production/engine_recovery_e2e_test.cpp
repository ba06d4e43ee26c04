// The production engine over the system's Kelm adapter and the fake Unity editor when things go
// wrong and are undone: a back-end process killed in the middle of an assembly, its line rolled
// back from the run a new service reloads; one killed in the middle of a preparation, whose task
// the next host start ends; an SDK fix that fails after an assembly, then a rollback
// to before the assembly; and the whole line through an SDK fix and the Avatar Optimizer, rolled
// back and closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orchestrator/kelm_engine/editor_close_flow.hpp"
#include "orchestrator/kelm_engine/optimizer_flow.hpp"
#include "orchestrator/kelm_engine/rollback_flow.hpp"
#include "orchestrator/kelm_engine/sdk_fix_flow.hpp"
#include "orchestrator/kelm_production/production_run_codec.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/families/kelm_production/kelm_production_queries.hpp"
#include "provider_host/families/kelm_production/kelm_routes_state.hpp"
#include "provider_host/host/host.hpp"
#include "support/test_os.hpp"
// The fixture brings the task runtime; keep it after the product headers.
#include "kelm/unity_adapter/engine_fake_editor_fixture.hpp"

namespace telvo::provider_host {
namespace engine_recovery_e2e_test {

using namespace kelm::engine_e2e;
// Ahead of the same names that other files of a unity batch keep in telvo::provider_host.
using kelm::engine_e2e::add_asset;
using kelm::engine_e2e::guid;
using kelm::engine_e2e::read;
using kelm::engine_e2e::write;

// Set for the second back-end process of the kill tests: the folder of the test that started it.
constexpr const char* kOtherProcessRoot = "TELVO_ENGINE_E2E_OTHER_PROCESS_ROOT";
// The other process starts (under Wine, a process of its own), prepares or snapshots a work
// project and starts the editor before the kill: seconds on a quiet machine, past a minute under load.
constexpr std::chrono::seconds kOtherProcessStart{120};
constexpr const char* kScene = "Assets/TELVO/Production.unity";
constexpr const char* kPhysBoneFix = "Too many PhysBone components. Remove the extra ones.";

class EngineRecoveryOnFakeEditor : public EngineWithFakeEditor {
 protected:
  std::string scene() const { return read(project() / kScene); }
  std::vector<std::string> step_states(const o::ProductionRun& run) { return step_keys_and_states(run); }
  const json::Value* facts(const o::ProductionRun& run) const { return run.result.get("facts"); }
  // Runs one disabled test of this program in a process of its own until `kill_and_wait`.
  struct OtherProcess {
    std::atomic<bool> kill{false};
    std::optional<platform::ProcessOutcome> ended;
    std::thread thread;
    std::optional<platform::ProcessOutcome> kill_and_wait() {
      kill = true;
      thread.join();
      return std::move(ended);
    }
  };
  void start_in_another_process(OtherProcess& other, const std::string& test_filter) {
    other.thread = std::thread([this, &other, test_filter] {
      platform::ProcessSpec spec = platform::new_process_spec();
      spec.program = ::telvo::testing::own_program();
      spec.args = {"--gtest_also_run_disabled_tests", "--gtest_filter=" + test_filter};
      spec.env_set[kOtherProcessRoot] = root_.string();
      fs::create_directories(root_ / "other-tmp");
      for (const char* temp : {"TMPDIR", "TMP", "TEMP"}) spec.env_set[temp] = (root_ / "other-tmp").string();
      spec.timeout = std::chrono::minutes(5);
      spec.max_output_bytes = 1 << 16;
      auto outcome = process_runner()->run_process_cancellable(spec, [&other] { return other.kill.load(); });
      if (outcome) other.ended = std::move(*outcome);
    });
  }
  // A rollback to the line's restore point, reviewed first.
  void roll_back(o::KelmProductionService& on, const std::string& expected_snapshot) {
    auto plan = o::build_rollback_plan(on, kLine);
    ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
    EXPECT_EQ(plan->get("snapshotId")->as_string(), expected_snapshot);
    ASSERT_EQ(o::test::outcome_text(o::rollback_run(on, kLine, plan->get("planDigest")->as_string(), false, task())),
              "ok");
  }
};

// The assembling process of the kill test, started by it in a process of its own.
class EngineInAnotherProcess : public EngineRecoveryOnFakeEditor {
 protected:
  void SetUp() override {
    const char* root = std::getenv(kOtherProcessRoot);
    if (root == nullptr) return EngineRecoveryOnFakeEditor::SetUp();
    RuntimeFixture::SetUp();
    set_up_at(root, false);
  }
};

TEST_F(EngineInAnotherProcess, DISABLED_AssemblesUntilKilled) {
  if (std::getenv(kOtherProcessRoot) == nullptr) GTEST_SKIP() << "started by the kill test only";
  const o::ProductionRun prepared = stored(kLine);
  ASSERT_EQ(prepared.choices.size(), 2U);
  outfit_source_ = prepared.choices[1].source_id;
  assemble(dress_selection());
}

// The preparing process of the task-closing kill test, started by it in a process of its own: its
// tasks live in the task database that the host of the test opens next, and the editor of the
// preparation hangs (its scenario is written once the work project exists, before the editor runs).
class PreparingInAnotherProcess : public EngineRecoveryOnFakeEditor {
 protected:
  void SetUp() override {
    const char* root = std::getenv(kOtherProcessRoot);
    if (root == nullptr) return EngineRecoveryOnFakeEditor::SetUp();
    RuntimeFixture::SetUp();
    store = o::test::open_store(fs::path(root) / "data" / "tasks.db");
    open_runtime();
    set_up_at(root, false);
    kelm::KelmAdapterConfig config = system_adapter_->config();
    config.open_vpm = [this](const fs::path&) -> Result<std::unique_ptr<kelm::KelmVpmEnvironment>, core::AppErrorV1> {
      scenario(R"({"kelm":{"kelm_prepare":{"sleepMs":60000}}})");
      return std::unique_ptr<kelm::KelmVpmEnvironment>(std::make_unique<LocalVpm>());
    };
    system_adapter_ = std::make_shared<kelm::KelmAdapter>(std::move(config));
    service = std::make_unique<o::KelmProductionService>(root_ / "kelm-production", system_adapter_, clock);
  }
};

TEST_F(PreparingInAnotherProcess, DISABLED_PreparesUntilKilled) {
  if (std::getenv(kOtherProcessRoot) == nullptr) GTEST_SKIP() << "started by the kill test only";
  // A task of the same process that serves no line.
  const std::string unrelated = submit([g = gate()](const o::TaskHandle&) -> o::TaskBodyOutcome {
    g->wait();
    return std::optional<json::Value>(json::Value());
  });
  write(root_ / "unrelated-task", unrelated);
  (void)o::prepare_production_run(*service, kLine, task());
}

// A line's task whose process was killed mid-prepare has no worker in the next process: the host
// ends it at start-up with the line's recovery state, and leaves the process's other tasks alone.
TEST_F(EngineRecoveryOnFakeEditor, LineTaskOfAProcessKilledMidPrepareEndsAtTheNextStart) {
  const std::vector<o::SourceChoice> choices{{avatar_source_, o::SourceRole::avatar},
                                             {outfit_source_, o::SourceRole::outfit}};
  ASSERT_EQ(o::test::outcome_text(o::create_production_run(*service, kLine, choices,
                                                           (root_ / "editors" / "2022.3.22f1").string())),
            "ok");
  OtherProcess other;
  start_in_another_process(other, "PreparingInAnotherProcess.DISABLED_PreparesUntilKilled");
  const auto editor_started = [&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(project() / ".telvo" / "logs", ec)) {
      if (read(entry.path()).find("[TELVO] stage=started") != std::string::npos) return true;
    }
    return false;
  };
  o::ProductionRun preparing;
  const bool editor_running = o::test::eventually([&] {
    auto run = o::parse_production_run_json(read(root_ / "kelm-production" / "runs" / (std::string(kLine) + ".json")));
    if (!run || run->phase != "preparing" || run->steps.empty() || run->steps.back().key != "inspect") return false;
    preparing = std::move(*run);
    return editor_started();
  }, kOtherProcessStart);
  const std::optional<platform::ProcessOutcome> ended = other.kill_and_wait();
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(editor_running) << ended->stdout_text << ended->stderr_text << stored_text(kLine);
  EXPECT_TRUE(ended->cancelled);
  ASSERT_FALSE(preparing.task_id.empty());
  const std::string unrelated = read(root_ / "unrelated-task");
  ASSERT_FALSE(unrelated.empty());

  HostInputs in;
  in.task_database = root_ / "data" / "tasks.db";
  in.bdl_store = library_;
  in.warehouse = WarehouseSettings{root_ / "warehouse"};
  auto started = start_host(std::move(in));
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  o::SqliteTaskStore& tasks = *started->host->store;
  auto line_task = tasks.load_task(preparing.task_id);
  ASSERT_TRUE(line_task.has_value() && *line_task);
  EXPECT_EQ((*line_task)->state, o::TaskState::cancelled);
  ASSERT_TRUE((*line_task)->result.has_value());
  EXPECT_EQ(json::to_compact_string(*(*line_task)->result),
            R"({"schemaVersion":"0.1","operation":"kelm.production","runId":"line-1","phase":"inspect_required"})");
  // The line shows the same recovery state.
  auto line = o::load_production_run(started->host->kelm_routes->service(), kLine);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(check_run_needs_reinspect(*line, *started->host->kelm_routes).phase, "inspect_required");
  auto other_task = tasks.load_task(unrelated);
  ASSERT_TRUE(other_task.has_value() && *other_task);
  EXPECT_TRUE(o::is_active_state((*other_task)->state));
}

TEST_F(EngineRecoveryOnFakeEditor, ProcessKilledMidAssemblyRollsBackFromTheReloadedRun) {
  prepare();
  const o::ProductionRun prepared = stored(kLine);
  const std::string prepared_scene = scene();
  // The editor takes a minute; the back end assembling the line dies before it ends.
  scenario(R"({"kelm":{"kelm_assemble":{"sleepMs":60000}}})");
  std::set<std::string> logs_before;
  for (const auto& entry : fs::directory_iterator(project() / ".telvo" / "logs")) {
    logs_before.insert(entry.path().filename().string());
  }
  OtherProcess other;
  start_in_another_process(other, "EngineInAnotherProcess.DISABLED_AssemblesUntilKilled");
  // The editor of the assembly has started once its log says so.
  const auto editor_started = [&] {
    for (const auto& entry : fs::directory_iterator(project() / ".telvo" / "logs")) {
      if (!logs_before.contains(entry.path().filename().string()) &&
          read(entry.path()).find("[TELVO] stage=started") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  const bool editor_running = o::test::eventually([&] {
    auto run = o::parse_production_run_json(read(root_ / "kelm-production" / "runs" / (std::string(kLine) + ".json")));
    return run && run->phase == "assembling" && !run->steps.empty() && run->steps.back().key == "assembly" &&
           editor_started();
  }, kOtherProcessStart);
  const std::optional<platform::ProcessOutcome> ended = other.kill_and_wait();
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(editor_running) << ended->stdout_text << ended->stderr_text
                              << stored_text(kLine);
  EXPECT_TRUE(ended->cancelled);
  EXPECT_TRUE(o::test::eventually([&] { return !system_adapter_->is_project_locked_by_unity(project()); }));

  // A new service over the same store finds the line as the killed process left it.
  o::KelmProductionService reloaded(root_ / "kelm-production", system_adapter_, clock);
  auto interrupted = o::load_production_run(reloaded, kLine);
  ASSERT_TRUE(interrupted.has_value()) << o::test::outcome_text(interrupted);
  EXPECT_EQ(interrupted->phase, "assembling");
  EXPECT_EQ(interrupted->steps.back().key + ":" + interrupted->steps.back().state, "assembly:running");
  // The restore point taken just before the assembly is the way back.
  ASSERT_TRUE(interrupted->snapshot_id.has_value());
  EXPECT_NE(interrupted->snapshot_id, prepared.snapshot_id);
  EXPECT_TRUE(fs::is_directory(o::work_snapshot_folder(*interrupted, *interrupted->snapshot_id)));
  // Other flows wait for a reinspection; the rollback may go ahead.
  EXPECT_EQ(o::test::outcome_text(o::fix_run_with_sdk(reloaded, kLine, std::vector<std::string>{kPhysBoneFix}, task())),
            "inspect_required: Check the work project again before fixing it with the SDK.");

  roll_back(reloaded, *interrupted->snapshot_id);
  auto rolled_back = o::load_production_run(reloaded, kLine);
  ASSERT_TRUE(rolled_back.has_value());
  EXPECT_EQ(rolled_back->phase, "ready");
  const std::vector<std::string> states = step_states(*rolled_back);
  EXPECT_NE(std::find(states.begin(), states.end(), "assembly:interrupted"), states.end()) << ::testing::PrintToString(states);
  EXPECT_EQ(states.back(), "reinspect:succeeded");
  EXPECT_EQ(scene(), prepared_scene);
  EXPECT_TRUE(facts(*rolled_back)->get("observedSelection")->is_null());
  EXPECT_FALSE(system_adapter_->is_project_locked_by_unity(project()));
}

TEST_F(EngineRecoveryOnFakeEditor, FailedSdkFixAfterAnAssemblyKeepsTheWayBack) {
  prepare();
  const std::string prepared_scene = scene();
  // The assembled Avatar has an issue the SDK can fix; the fix itself then fails in the editor.
  scenario(std::string(R"({"kelm":{"kelm_assemble":{"sdkIssues":[{"level":"error","text":")") + kPhysBoneFix +
           R"(","canFix":true},{"level":"warning","text":"No fallback shader.","canFix":false}]},)"
           R"("kelm_sdk_fix":{"status":"failed","message":"Auto Fix threw."}}})");
  assemble(dress_selection());
  const o::ProductionRun assembled = stored(kLine);
  const std::string assembled_scene = scene();
  const std::string assembled_text = stored_text(kLine);
  const json::Value* review = facts(assembled)->get("sdkReview");
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(review->get("overall")->as_string(), "Poor");
  EXPECT_EQ(review->get("issues")->as_array().size(), 2U);

  // Only what the review offers a fix for may be asked for.
  for (const std::vector<std::string>& fixes :
       {std::vector<std::string>{"No fallback shader."}, std::vector<std::string>{kPhysBoneFix, kPhysBoneFix},
        std::vector<std::string>{}}) {
    EXPECT_EQ(o::test::outcome_text(o::fix_run_with_sdk(*service, kLine, fixes, task())),
              "sdk_fix_unavailable: Choose items the SDK's last check offers a fix for. Check the work project again "
              "if it changed.")
        << ::testing::PrintToString(fixes);
  }
  EXPECT_EQ(stored_text(kLine), assembled_text);

  EXPECT_EQ(o::test::outcome_text(o::fix_run_with_sdk(*service, kLine, std::vector<std::string>{kPhysBoneFix}, task())),
            "bridge_failed: InvalidOperationException: Auto Fix threw.");
  const o::ProductionRun failed = stored(kLine);
  EXPECT_EQ(failed.phase, "failed");
  EXPECT_EQ(failed.recovery, std::optional<std::string>("restored"));
  EXPECT_EQ(failed.error, std::optional<std::string>(
                              "telvo.kelm_production.bridge_failed \u2014 detail: InvalidOperationException: Auto Fix threw."));
  EXPECT_EQ(step_states(failed).back(), "sdk_fix:failed");
  EXPECT_TRUE(failed.sdk_fixes_applied.empty());
  EXPECT_EQ(failed.revisions.size(), assembled.revisions.size());
  // The editor's half-done fix is undone and the way back to before the assembly stays.
  EXPECT_EQ(scene(), assembled_scene);
  EXPECT_EQ(failed.snapshot_id, assembled.snapshot_id);
  EXPECT_EQ(failed.snapshot_selection, assembled.snapshot_selection);
  EXPECT_TRUE(fs::is_directory(o::work_snapshot_folder(failed, *assembled.snapshot_id)));
  EXPECT_EQ(o::test::outcome_text(o::fix_run_with_sdk(*service, kLine, std::vector<std::string>{kPhysBoneFix}, task())),
            "inspect_required: Check the work project again before fixing it with the SDK.");

  roll_back(*service, *assembled.snapshot_id);
  const o::ProductionRun rolled_back = stored(kLine);
  EXPECT_EQ(rolled_back.phase, "ready");
  EXPECT_EQ(scene(), prepared_scene);
  EXPECT_TRUE(facts(rolled_back)->get("observedSelection")->is_null());
}

TEST_F(EngineRecoveryOnFakeEditor, SdkFixThenOptimizerThenRollbackAndClose) {
  prepare();
  scenario(std::string(R"({"kelm":{"kelm_assemble":{"sdkIssues":[{"level":"error","text":")") + kPhysBoneFix +
           R"(","canFix":true}]},"kelm_optimizer":{"optimizerMeasured":true}}})");
  assemble(dress_selection());
  const o::ProductionRun assembled = stored(kLine);

  ASSERT_EQ(o::test::outcome_text(o::fix_run_with_sdk(*service, kLine, std::vector<std::string>{kPhysBoneFix}, task())),
            "ok");
  const o::ProductionRun fixed = stored(kLine);
  const std::string fixed_scene = scene();
  EXPECT_EQ(fixed.phase, "succeeded");
  EXPECT_EQ(fixed.sdk_fixes_applied, std::vector<std::string>{kPhysBoneFix});
  EXPECT_EQ(facts(fixed)->get("sdkReview")->get("overall")->as_string(), "Good");
  EXPECT_TRUE(facts(fixed)->get("sdkReview")->get("issues")->as_array().empty());
  EXPECT_EQ(fixed.revision, assembled.revision + 1);
  // The fix's restore point replaced the assembly's, which is pruned now that the fix succeeded.
  ASSERT_TRUE(fixed.snapshot_id.has_value());
  EXPECT_NE(fixed.snapshot_id, assembled.snapshot_id);
  EXPECT_FALSE(fs::exists(o::work_snapshot_folder(fixed, *assembled.snapshot_id)));

  ASSERT_EQ(o::test::outcome_text(o::configure_run_optimizer(*service, kLine, true, task())), "ok");
  const o::ProductionRun optimized = stored(kLine);
  EXPECT_EQ(optimized.phase, "succeeded");
  EXPECT_EQ(step_states(optimized).back(), "optimizer:succeeded");
  ASSERT_TRUE(optimized.optimizer.has_value());
  EXPECT_TRUE(optimized.optimizer->enabled);
  ASSERT_TRUE(optimized.optimizer->report.has_value());
  EXPECT_EQ(optimized.optimizer->report->get("state")->as_string(), "measured");
  EXPECT_EQ(optimized.optimizer->report->get("after")->get("triangles")->as_unsigned(), 40000U);
  EXPECT_EQ(optimized.sdk_fixes_applied, fixed.sdk_fixes_applied);
  EXPECT_TRUE(fs::is_regular_file(root_ / "kelm-production" / "records" /
                                  (std::string(kLine) + "-optimizer-" + std::to_string(optimized.revision) + ".json")));
  EXPECT_FALSE(fs::exists(o::work_snapshot_folder(optimized, *fixed.snapshot_id)));

  // Back to before the optimizer: the fixed project, without it.
  roll_back(*service, *optimized.snapshot_id);
  const o::ProductionRun rolled_back = stored(kLine);
  EXPECT_EQ(rolled_back.phase, "ready");
  EXPECT_EQ(scene(), fixed_scene);
  EXPECT_EQ(rolled_back.optimizer, fixed.optimizer);
  EXPECT_EQ(facts(rolled_back)->get("sdkReview")->get("overall")->as_string(), "Good");

  // No editor holds the project after the rollback.
  auto closed = o::close_run_editor(*service, kLine, true, task());
  ASSERT_TRUE(closed.has_value()) << o::test::outcome_text(closed);
  EXPECT_EQ(closed->get("outcome")->as_string(), "already_closed");
  EXPECT_TRUE(closed->get("editorClosed")->as_bool());
  EXPECT_EQ(stored(kLine).phase, "ready");
}

}  // namespace engine_recovery_e2e_test
}  // namespace telvo::provider_host
