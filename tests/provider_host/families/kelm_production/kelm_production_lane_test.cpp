// The Unity lane behind the Kelm routes: admission on real runtime tasks, busy lines, capacity,
// the interrupted-work view, the command intake and the lane tasks over the scripted adapter.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "orchestrator/kelm_recipe/line_deletion.hpp"
#include "provider_host/families/kelm_production/kelm_command_runner.hpp"
#include "provider_host/families/kelm_production/kelm_production_queries.hpp"
#include "provider_host/families/kelm_production/kelm_routes_fixture.hpp"

namespace telvo::provider_host::test {
namespace kelm_production_lane_test {

using orchestrator::TaskState;
using orchestrator::test::eventually;

class KelmLaneTest : public KelmRoutesFixture {
 protected:
  std::vector<std::string> running_runs() {
    auto status = list_lane_entries(*routes);
    std::vector<std::string> ids;
    if (status) {
      for (const LaneEntry& e : status->running) ids.push_back(e.run_id);
    }
    return ids;
  }
  std::vector<std::string> queued_runs() {
    auto status = list_lane_entries(*routes);
    std::vector<std::string> ids;
    if (status) {
      for (const LaneEntry& e : status->queue) ids.push_back(e.run_id);
    }
    return ids;
  }
  bool busy(const std::string& run_id) { return is_run_busy(*routes, run_id).value_or(false); }
  std::string settings_text() {
    auto bytes = core::read_file(dir / "kelm-production" / "settings.json", 4096);
    return bytes ? *bytes : std::string("(none)");
  }
};

TEST_F(KelmLaneTest, CapacityThreeRunsThreeLinesAndHoldsTheFourthAndASecondOfOneLine) {
  ASSERT_EQ(outcome("setCapacity", "command", R"({"schemaVersion":"0.1","capacity":3})"), "ok");
  EXPECT_EQ(settings_text().find("\"capacity\": 3") != std::string::npos, true) << settings_text();
  hold_lane("n3-a");
  hold_lane("n3-b");
  hold_lane("n3-a");  // same line: waits although a place is free
  hold_lane("n3-c");  // behind it, in submission order
  ASSERT_TRUE(eventually([&] { return running_runs().size() == 2; }));
  EXPECT_EQ(running_runs(), (std::vector<std::string>{"n3-a", "n3-b"}));
  EXPECT_EQ(queued_runs(), (std::vector<std::string>{"n3-a", "n3-c"}));
  EXPECT_TRUE(busy("n3-c"));
  EXPECT_FALSE(busy("n3-d"));
  EXPECT_EQ(outcome("setCapacity", "command", R"({"schemaVersion":"0.1","capacity":2})"),
            "busy: Change capacity when no Unity work runs or waits.");
  EXPECT_NE(settings_text().find("\"capacity\": 3"), std::string::npos);
  release_all();
  ASSERT_TRUE(eventually([&] { return running_runs().empty() && queued_runs().empty(); }));
  EXPECT_FALSE(busy("n3-a"));
}

TEST_F(KelmLaneTest, AnExclusiveCommandWaitsForTheRunningAndRunsAlone) {
  ASSERT_EQ(outcome("setCapacity", "command", R"({"schemaVersion":"0.1","capacity":2})"), "ok");
  hold_lane("n3-a");
  hold_lane("n3-b");
  ASSERT_TRUE(eventually([&] { return running_runs().size() == 2; }));
  hold_lane("n3-c", "kelm.production.open");
  hold_lane("n3-d");
  EXPECT_EQ(queued_runs(), (std::vector<std::string>{"n3-c", "n3-d"}));
  held[0]->open();
  held[1]->open();
  ASSERT_TRUE(eventually([&] { return running_runs() == std::vector<std::string>{"n3-c"}; }));
  EXPECT_EQ(queued_runs(), (std::vector<std::string>{"n3-d"}));
  release_all();
}

TEST_F(KelmLaneTest, StoredCapacityOutsideTheRangeStartsWithOne) {
  for (const char* stored : {R"({"capacity":5})", R"({"capacity":"2"})", "not json"}) {
    std::filesystem::create_directories(dir / "kelm-production");
    std::ofstream(dir / "kelm-production" / "settings.json") << stored;
    auto fresh = apply_stored_unity_lane_capacity(service, runtime);
    EXPECT_EQ(list_lane_entries(*fresh)->capacity, 1u) << stored;
  }
  std::ofstream(dir / "kelm-production" / "settings.json") << R"({"capacity":2})";
  EXPECT_EQ(list_lane_entries(*apply_stored_unity_lane_capacity(service, runtime))->capacity, 2u);
}

TEST_F(KelmLaneTest, AnAdmittedLineIsBusyUntilItsGuardGoes) {
  {
    auto guard = admit_run(*routes, "n3-new");
    ASSERT_TRUE(guard.has_value());
    EXPECT_TRUE(busy("n3-new"));
  }
  EXPECT_FALSE(busy("n3-new"));
}

TEST_F(KelmLaneTest, InterruptedWorkIsShownForReinspectionWithoutChangingTheStore) {
  store_line("n3-a", "assembling", "running");
  const std::string before = *core::read_file(dir / "kelm-production" / "runs" / "n3-a.json", 1 << 20);
  const orchestrator::ProductionRun stored = *orchestrator::load_production_run(*service, "n3-a");
  const orchestrator::ProductionRun shown = check_run_needs_reinspect(stored, *routes);
  EXPECT_EQ(shown.phase, "inspect_required");
  EXPECT_EQ(shown.steps.back().state, "interrupted");
  EXPECT_EQ(*core::read_file(dir / "kelm-production" / "runs" / "n3-a.json", 1 << 20), before);
  EXPECT_EQ(outcome("plan", "query", R"({"schemaVersion":"0.1","runId":"n3-a","selection":{"avatarPrefab":"Assets/a.prefab","outfits":[]}})"),
            "inspect_required: Reinspect interrupted work before planning.");

  // A line that claims work only through its running step keeps its phase.
  store_line("n3-b", "ready", "running");
  const orchestrator::ProductionRun ready = check_run_needs_reinspect(*orchestrator::load_production_run(*service, "n3-b"), *routes);
  EXPECT_EQ(ready.phase, "ready");
  EXPECT_EQ(ready.steps.back().state, "interrupted");

  // While its task waits in the lane the line is shown as it is, and planning it is busy.
  hold_lane("n3-x");
  hold_lane("n3-a");
  EXPECT_EQ(check_run_needs_reinspect(stored, *routes).phase, "assembling");
  const json::Value get = *call("get", "query", R"({"schemaVersion":"0.1","runId":"n3-a"})");
  EXPECT_EQ(get.get("phase")->as_string(), "assembling");
  EXPECT_NE(get.get("progress"), nullptr);
  EXPECT_EQ(outcome("plan", "query", R"({"schemaVersion":"0.1","runId":"n3-a","selection":{}})"),
            "busy: This line has work running or waiting.");
  EXPECT_EQ(outcome("delete", "command", R"({"schemaVersion":"0.1","runId":"n3-a"})"),
            "busy: This line has work running or waiting.");
  EXPECT_EQ(outcome("renameRecipe", "command", R"({"schemaVersion":"0.1","recipeId":"r","expectedRevision":1,"title":"T"})"),
            "busy: Wait for the current production operation to finish.");
  EXPECT_EQ(outcome("recipeApplyPlan", "query", R"({"schemaVersion":"0.1","runId":"n3-a","recipeId":"r"})"),
            "busy: This line has work running or waiting.");
  // Reading a saved recipe is not refused meanwhile.
  EXPECT_FALSE(outcome("getRecipe", "query", R"({"schemaVersion":"0.1","recipeId":"r"})").starts_with("busy"));
  release_all();
}

// The line's own work may be the editor that locks its project: a delete meanwhile is "busy"
// whether or not the editor has taken the lock yet.
TEST_F(KelmLaneTest, DeletingALineWithWorkIsBusyWhateverTheEditorsLock) {
  struct Case {
    bool line_busy;
    bool project_locked;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {true, true, "busy: This line has work running or waiting."},
      {true, false, "busy: This line has work running or waiting."},
      {false, true,
       "project_open: Unity has this line's project open. Close that Unity window, then try again. You can save and "
       "close Unity first."},
  };
  for (const Case& c : cases) {
    store_line("n3-a", "ready");
    if (c.line_busy) hold_lane("n3-a");
    adapter->locked = c.project_locked;
    EXPECT_EQ(outcome("delete", "command", R"({"schemaVersion":"0.1","runId":"n3-a"})"), c.outcome)
        << "busy " << c.line_busy << ", locked " << c.project_locked;
    EXPECT_TRUE(orchestrator::load_production_run(*service, "n3-a").has_value());
    release_all();
    ASSERT_TRUE(eventually([&] { return !busy("n3-a"); }));
  }
}

TEST_F(KelmLaneTest, ATaskLeftActiveByAnEarlierProcessIsNotLiveWork) {
  ASSERT_TRUE(store->insert_task_with_accepted_event(orchestrator::test::new_row("task-old")));
  ASSERT_TRUE(store->commit_task_update("task-old", 1, "t",
                                        orchestrator::TaskUpdate::StateChanged{json::Value(), TaskState::preparing}));
  open_runtime();
  routes = apply_stored_unity_lane_capacity(service, runtime);
  ASSERT_TRUE(status("task-old").must_stop);
  store_line("n3-a", "assembling", "running");
  orchestrator::ProductionRun run = *orchestrator::load_production_run(*service, "n3-a");
  run.task_id = "task-old";
  ASSERT_TRUE(orchestrator::save_production_run(*service, run).has_value());
  EXPECT_EQ(check_run_needs_reinspect(run, *routes).phase, "inspect_required");
}

// Every lane task is stored with the record of its line; at the next start, a lane task of an
// earlier process that no line names (an open, or work still waiting for its turn) ends as the
// line's named task does, and a task without a lane record stays as it was.
TEST_F(KelmLaneTest, LaneTasksNoLineNamesEndAtTheNextStart) {
  const std::string held_task = hold_lane("n3-a", "kelm.production.open");
  auto records = store->list_command_idempotency_keys(kKelmLaneCommandKind);
  ASSERT_TRUE(records.has_value());
  EXPECT_EQ(*records, (std::vector<orchestrator::IdempotencyKeyRow>{{held_task, "n3-a", held_task}}));
  release_all();
  events->until_end_of(held_task);

  store_line("n3-b", "ready");
  struct Left {
    std::string task_id;
    std::string line;  // empty: no lane record
    std::vector<TaskState> path;
    std::string result;  // empty: stays active
  };
  const std::vector<Left> left = {
      {"task-open", "n3-b", {TaskState::preparing, TaskState::running},
       R"({"schemaVersion":"0.1","operation":"kelm.production","runId":"n3-b","phase":"ready"})"},
      {"task-waiting", "n3-gone", {}, R"({"schemaVersion":"0.1","operation":"kelm.production","runId":"n3-gone"})"},
      {"task-other", "", {TaskState::preparing, TaskState::running}, ""},
  };
  for (const Left& l : left) {
    const orchestrator::NewTaskRow row = orchestrator::test::new_row(l.task_id);
    if (l.line.empty()) {
      ASSERT_TRUE(store->insert_task_with_accepted_event(row));
    } else {
      ASSERT_TRUE(store->accept_idempotent_command(kKelmLaneCommandKind, l.task_id, l.line, row, json::Value()));
    }
    std::uint64_t revision = 1;
    for (TaskState state : l.path) {
      ASSERT_TRUE(store->commit_task_update(l.task_id, revision++, "t",
                                            orchestrator::TaskUpdate::StateChanged{json::Value(), state}));
    }
  }
  open_runtime();
  routes = apply_stored_unity_lane_capacity(service, runtime);
  close_interrupted_line_tasks(*routes);
  for (const Left& l : left) {
    const orchestrator::StoredTask task = stored(l.task_id);
    if (l.result.empty()) {
      EXPECT_EQ(task.state, TaskState::running) << l.task_id;
      continue;
    }
    EXPECT_EQ(task.state, TaskState::cancelled) << l.task_id;
    ASSERT_TRUE(task.result.has_value()) << l.task_id;
    EXPECT_EQ(json::to_compact_string(*task.result), l.result) << l.task_id;
  }
}

TEST_F(KelmLaneTest, GetAndListAnswerTheirMembersInOrder) {
  store_line("n3-a", "ready");
  const json::Value get = *call("get", "query", R"({"schemaVersion":"0.1","runId":"n3-a"})");
  const json::Object& members = get.as_object();
  EXPECT_EQ(members.at_index(0).key, "schemaVersion");
  EXPECT_FALSE(members.contains("fitChanges"));
  EXPECT_FALSE(members.contains("availableFits"));
  EXPECT_TRUE(members.contains("usualDurations"));
  EXPECT_EQ(members.at_index(members.size() - 1).key, "progress");
  EXPECT_TRUE(get.get("progress")->is_null());

  const json::Value list = *call("list", "query", R"({"schemaVersion":"0.1"})");
  std::vector<std::string> keys;
  for (const json::Member& m : list.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "sources", "editors", "runs", "busy", "capacity", "running",
                                            "queue"}));
  EXPECT_EQ(json::to_compact_string(*list.get("runs")), R"([{"runId":"n3-a","phase":"ready","sourceNames":[],"projectGone":true}])");
  EXPECT_FALSE(list.get("busy")->as_bool());
  EXPECT_EQ(list.get("capacity")->as_unsigned(), 1u);
}

TEST_F(KelmLaneTest, LaneCommandsAreAcceptedAndRunTheirOperation) {
  store_line("n3-a", "ready");
  std::filesystem::create_directories(orchestrator::production_project_root(*service, "n3-a"));
  const json::Value payload = request("kelm.production.delete", "command", R"({"schemaVersion":"0.1","runId":"n3-a"})");
  const KelmValueResult accepted = result_of_answer(answer("kelm.production.delete", payload));
  ASSERT_TRUE(accepted.has_value()) << outcome_text(accepted);
  std::vector<std::string> keys;
  for (const json::Member& m : accepted->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "operation", "runId", "taskId"}));
  const std::string task_id = accepted->get("taskId")->as_string();
  const auto ended = events->task_events(task_id);
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.back().state, TaskState::succeeded);
  EXPECT_EQ(stored(task_id).correlation_id, "c1");
  EXPECT_EQ(json::to_compact_string(*stored(task_id).result),
            R"({"schemaVersion":"0.1","operation":"kelm.production","runId":"n3-a"})");
  EXPECT_FALSE(std::filesystem::exists(dir / "kelm-production" / "runs" / "n3-a.json"));
}

TEST_F(KelmLaneTest, MethodsNotInstalledAreRefusedBeforeAnythingIsSubmitted) {
  store_line("n3-a", "ready");
  const std::string hex(64, 'a');
  struct Case {
    std::string verb;
    std::string params;
  };
  const std::vector<Case> cases = {
      {"applyLighting", R"({"schemaVersion":"0.1","runId":"n3-a","planDigest":")" + hex + R"(","materials":["Assets/a.mat"]})"},
      {"restoreRevision", R"({"schemaVersion":"0.1","runId":"n3-a","revisionId":"v1","planDigest":")" + hex + "\"}"},
      {"removeOutfit", R"({"schemaVersion":"0.1","runId":"n3-a","sourceId":"s","planDigest":")" + hex + R"(","confirmed":true})"},
      {"prepareRecipe", R"({"schemaVersion":"0.1","recipeId":"r","editorPath":"/e"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.verb, "command", c.params), "unavailable") << c.verb;
  EXPECT_EQ(outcome("applyLighting", "command",
                    R"({"schemaVersion":"0.1","runId":"n3-a","planDigest":")" + hex + R"(","materials":["a.mat"]})"),
            "params_invalid: Name distinct reviewed materials to change.");
  EXPECT_TRUE(list_lane_entries(*routes)->queue.empty());
  EXPECT_TRUE(list_lane_entries(*routes)->running.empty());
  // The release methods check their requests, then answer unavailable.
  EXPECT_EQ(outcome("releaseState", "query", R"({"schemaVersion":"0.1","runId":"n3-a"})"), "unavailable");
  EXPECT_EQ(outcome("releaseState", "command", R"({"schemaVersion":"0.1","runId":"n3-a"})"),
            "params_invalid: Production method kind does not match its operation.");
}

// A lane task whose cancellation was asked for while its work ran ends cancelled, its work done.
TEST_F(KelmLaneTest, ALaneTaskKeepsCancellationForLateOutcomes) {
  auto g = gate();
  store_line("n3-b", "ready");
  const orchestrator::TaskBody body =
      kelm_lane_task(routes, "n3-b",
                     [](orchestrator::KelmProductionService& service, const KelmInstalledMethods&, const orchestrator::TaskHandle&) {
                       return orchestrator::delete_production_run(service, "n3-b");
                     });
  const std::string late = submit([body, g](const orchestrator::TaskHandle& handle) {
    g->wait();
    return body(handle);
  });
  ASSERT_TRUE(eventually([&] { return status(late).state == TaskState::running; }));
  ASSERT_TRUE(runtime->request_task_cancellation(late).has_value());
  g->open();
  EXPECT_EQ(events->task_events(late).back().state, TaskState::cancelled);
  EXPECT_FALSE(std::filesystem::exists(dir / "kelm-production" / "runs" / "n3-b.json"));
}

}  // namespace kelm_production_lane_test
}  // namespace telvo::provider_host::test
