// The demonstration driver moves the tracked tasks one step a line, in their order, journalling
// each step: a row that moved behind it is read back, a step that cannot be journalled is told by
// an event and ends the task's steps, and start-up hands it only the demonstration tasks it could
// not close.
#include "provider_host/families/task/demo_task_driver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sqlite.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace {

using orchestrator::TaskState;
using orchestrator::TaskUpdate;
using States = std::vector<std::string>;

class DemoTaskDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = orchestrator::open_task_store(database());
    ASSERT_TRUE(opened.has_value());
    store = std::move(opened).value();
  }
  std::filesystem::path database() const { return dir.path() / "tasks.db"; }

  // A demonstration task accepted as the start route accepts it, and tracked.
  void start(const std::string& task_id) {
    auto accepted = store->accept_idempotent_command(
        "task.startDemo", task_id, "{}", {task_id, "c", clock.now_timestamp()}, json::Value(json::Object()));
    ASSERT_TRUE(accepted.has_value());
    const auto& task = std::get<orchestrator::CommandAcceptance::Accepted>(accepted->value).task;
    tasks.track(task.created_at, task.task_id,
                LiveDemoTask{task.correlation_id, task.state, task.revision, task.cancel_requested});
  }
  // The states of the events one line's advance gives.
  States advance() {
    States states;
    for (const EventFrame& frame : advance_live_demo_tasks(tasks, *store, clock)) {
      states.push_back(frame.payload.get("state")->as_string());
    }
    return states;
  }
  std::string stored_state(const std::string& task_id) {
    auto task = store->load_task(task_id);
    return task.has_value() && *task ? std::string(orchestrator::task_state_name((*task)->state)) : "";
  }

  testing::TempDir dir;
  testing::FakeClock clock;
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  LiveDemoTasks tasks;
};

// Each line moves every due task one step, the tasks in the order the store lists them; a running
// task waits for its cancellation, and a cancelled one is no longer tracked.
TEST_F(DemoTaskDriverTest, EachLineMovesEveryDueTaskOneStepInTheirOrder) {
  start("demo-b");
  clock.advance(std::chrono::seconds(1));
  start("demo-a");  // created later: second, whatever its id
  std::vector<std::string> ids;
  std::vector<std::string> frame_ids;
  for (const EventFrame& frame : advance_live_demo_tasks(tasks, *store, clock)) {
    ids.push_back(frame.payload.get("taskId")->as_string());
    frame_ids.push_back(frame.frame_id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"demo-b", "demo-a"}));
  EXPECT_EQ(frame_ids, (std::vector<std::string>{"sqlite-demo-b-2", "sqlite-demo-a-2"}));
  EXPECT_EQ(stored_state("demo-a"), "preparing");
  EXPECT_EQ(advance(), (States{"running", "running"}));
  EXPECT_EQ(advance(), States{});
  EXPECT_TRUE(tasks.due().empty());

  // A cancellation recorded as the cancellation route records it.
  LiveDemoTask& live = *tasks.find("demo-a");
  auto event = store->commit_task_update("demo-a", live.revision, clock.now_timestamp(),
                                         TaskUpdate::CancellationRequested{json::Value()});
  ASSERT_TRUE(event.has_value() && *event);
  live.cancel_requested = true;
  live.revision = (*event)->revision;
  tasks.settle("demo-a");
  EXPECT_EQ(advance(), States{"cancelled"});
  EXPECT_EQ(stored_state("demo-a"), "cancelled");
  EXPECT_EQ(stored_state("demo-b"), "running");
  EXPECT_EQ(tasks.find("demo-a"), nullptr);
  EXPECT_EQ(tasks.ids_any_thread(), (std::set<std::string>{"demo-b"}));
  EXPECT_EQ(advance(), States{});
}

// A change written into the store without the driver: the driver's write meets a moved row,
// reads that row back and takes the step from what is stored.
TEST_F(DemoTaskDriverTest, ARowMovedBehindTheDriverIsReadBack) {
  struct Case {
    const char* name;
    int steps_before;                  // lines before the change: 0 queued, 1 preparing
    std::optional<TaskUpdate> change;  // none: the row is deleted
    States events;                     // of the next line
    const char* stored;
    bool still_tracked;
    States then;  // of the line after
  };
  const json::Value none;
  const TaskUpdate cancellation = TaskUpdate::CancellationRequested{none};
  const TaskUpdate progress = TaskUpdate::Progress{none};
  const TaskUpdate ended = TaskUpdate::Completed{std::nullopt, std::nullopt, TaskState::cancelled};
  Case cases[] = {
      {"cancellation while preparing", 1, cancellation, {"running"}, "running", true, {"cancelled"}},
      {"progress while queued", 0, progress, {"preparing"}, "preparing", true, {"running"}},
      {"ended while queued", 0, ended, {}, "cancelled", false, {}},
      {"deleted while queued", 0, std::nullopt, {}, "", false, {}},
  };
  auto db = core::Connection::open(database().string());
  ASSERT_TRUE(db.has_value());
  int n = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "demo-moved-" + std::to_string(n++);
    start(id);
    for (int i = 0; i < c.steps_before; ++i) advance();
    const std::uint64_t revision = tasks.find(id)->revision;
    if (c.change) {
      ASSERT_TRUE(store->commit_task_update(id, revision, "2026-01-01T00:00:00Z", std::move(*c.change)).has_value());
    } else {
      for (const char* table : {"task_events", "command_idempotency", "tasks"}) {
        ASSERT_TRUE(db->exec(std::string("DELETE FROM ") + table + " WHERE task_id = '" + id + "'").has_value());
      }
    }
    EXPECT_EQ(advance(), c.events);
    EXPECT_EQ(stored_state(id), c.stored);
    const LiveDemoTask* live = tasks.find(id);
    ASSERT_EQ(live != nullptr, c.still_tracked);
    if (live != nullptr) {
      auto stored = store->load_task(id);
      EXPECT_EQ(live->revision, (*stored)->revision);
      EXPECT_EQ(live->state, (*stored)->state);
      EXPECT_EQ(live->cancel_requested, (*stored)->cancel_requested);
    }
    EXPECT_EQ(advance(), c.then);
    // Leaves no task due for the next case.
    if (tasks.find(id) != nullptr) {
      EXPECT_TRUE(tasks.due().empty());
      tasks.find(id)->state = TaskState::cancelled;
      tasks.settle(id);
    }
  }
}

// A step that cannot be journalled (here a trigger refuses every change of a task row, as a full
// disk refuses the write) ends nothing: an event tells it with the revision the step would have
// had, and the task takes no further step in this process, as a runtime task whose journal write
// failed; the stored row stays as it was.
TEST_F(DemoTaskDriverTest, AStepThatCannotBeJournalledIsToldByAnEventAndEndsTheTasksSteps) {
  const std::string id = "demo-full-1";
  start(id);
  auto db = core::Connection::open(database().string());
  ASSERT_TRUE(db.has_value());
  const std::string refuse =
      "CREATE TRIGGER refuse_changes BEFORE UPDATE ON tasks BEGIN SELECT RAISE(ABORT, 'no space'); END;";
  ASSERT_TRUE(db->exec(refuse).has_value());
  const std::vector<EventFrame> frames = advance_live_demo_tasks(tasks, *store, clock);
  ASSERT_EQ(frames.size(), 1u);
  const json::Value& event = frames.front().payload;
  EXPECT_EQ(event.get("kind")->as_string(), "task.persistenceFailed");
  EXPECT_EQ(event.get("taskId")->as_string(), id);
  EXPECT_EQ(event.get("revision")->as_unsigned(), 2u);
  EXPECT_EQ(event.get("state")->as_string(), "queued");
  EXPECT_EQ(event.get("correlationId")->as_string(), "c");
  EXPECT_EQ(event.get("payload")->get("code")->as_string(), "telvo.task.journal_write_failed");
  EXPECT_EQ(event.get("payload")->get("correlationId")->as_string(), "corr-" + id);
  EXPECT_TRUE(tasks.find(id)->persistence_failed);
  // Once writes go through again, the task still takes no step, and the stored row is as it was.
  ASSERT_TRUE(db->exec("DROP TRIGGER refuse_changes").has_value());
  EXPECT_EQ(advance(), States{});
  EXPECT_EQ(stored_state(id), "queued");
  // A second task, started after, moves on.
  start("demo-full-2");
  EXPECT_EQ(advance(), States{"preparing"});
}

// Of the tasks start-up could not close, the driver takes the demonstration tasks only, as stored.
TEST_F(DemoTaskDriverTest, StartUpHandsOverOnlyTheDemonstrationTasksLeftOpen) {
  struct Case {
    const char* task_id;
    bool tracked;
  };
  const Case cases[] = {
      {"demo-0123456789ab", true},
      {"prod-0123456789ab", false},
      {"task-1700000000000000001-0001", false},
      {"xdemo-0123456789ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task_id);
    EXPECT_EQ(is_demo_task_id(c.task_id), c.tracked);
    track_demo_task_left_open(tasks, {c.task_id, "c", TaskState::preparing, 7, true, "2026-01-01T00:00:00.000Z"});
    const LiveDemoTask* live = tasks.find(c.task_id);
    ASSERT_EQ(live != nullptr, c.tracked);
    if (live == nullptr) continue;
    EXPECT_EQ(live->correlation_id, "c");
    EXPECT_EQ(live->state, TaskState::preparing);
    EXPECT_EQ(live->revision, 7u);
    EXPECT_TRUE(live->cancel_requested);
    EXPECT_FALSE(live->persistence_failed);
  }
  EXPECT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks.due().size(), 1u);  // preparing: it moves at the next line
}

}  // namespace
}  // namespace telvo::provider_host
