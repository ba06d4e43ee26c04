// Stored tasks and their journal: creation with the accepted event, optimistic updates, event
// listings, the application revision, damaged rows and the checkpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>

#include "core/app_error.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/sqlite_task_store_rows.hpp"
#include "task_test_support.hpp"

namespace telvo::orchestrator {
namespace task_store_tasks_test {

using test::exec;
using test::new_row;
using test::query_int;
using test::query_text;

constexpr const char* kT0 = "2026-01-01T00:00:00.000Z";
constexpr const char* kT1 = "2026-01-01T00:00:01.000Z";

class TaskStoreTasks : public test::StoreFixture {
 protected:
  // Creates "t-1" and moves it along `states` with StateChanged.
  void make_task(std::initializer_list<TaskState> states = {}) {
    ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-1", kT0)));
    std::uint64_t rev = 1;
    for (TaskState s : states) {
      auto e = store->commit_task_update("t-1", rev++, kT1, TaskUpdate::StateChanged{json::Value(), s});
      ASSERT_TRUE(e) << e.error().to_string();
    }
  }
  StoredTask task() {
    auto t = store->load_task("t-1");
    EXPECT_TRUE(t && *t);
    return t && *t ? **t : StoredTask{};
  }
};

TEST_F(TaskStoreTasks, NewTaskReadsBackQueuedWithItsAcceptedEvent) {
  auto accepted = store->insert_task_with_accepted_event(new_row("t-1", kT0));
  ASSERT_TRUE(accepted);
  StoredTask t = task();
  EXPECT_EQ(t.state, TaskState::queued);
  EXPECT_EQ(t.revision, 1u);
  EXPECT_FALSE(t.cancel_requested);
  EXPECT_FALSE(t.error);
  EXPECT_FALSE(t.result);
  EXPECT_EQ(t.correlation_id, "corr-t-1");
  EXPECT_EQ(t.created_at, kT0);
  EXPECT_EQ(t.updated_at, kT0);
  auto events = store->list_task_events_after("t-1", 0);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  const TaskEvent& e = events->front();
  EXPECT_EQ(e.revision, 1u);
  EXPECT_EQ(e.kind, TaskEventKind::accepted);
  EXPECT_EQ(e.state, TaskState::queued);
  EXPECT_TRUE(e.payload.is_null());
  EXPECT_EQ(e.occurred_at, kT0);
  auto db = raw();
  EXPECT_EQ(query_text(db, "SELECT payload_json FROM task_events"), "null");
}

TEST_F(TaskStoreTasks, DuplicateTaskIdFailsAndLeavesTheFirstUntouched) {
  make_task({TaskState::preparing});
  auto again = store->insert_task_with_accepted_event(NewTaskRow{"t-1", "other", kT1});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<TaskStoreError::Database>());
  EXPECT_EQ(task().correlation_id, "corr-t-1");
  EXPECT_EQ(task().revision, 2u);
  auto db = raw();
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM task_events"), 2);
}

TEST_F(TaskStoreTasks, UpdateAtTheStoredRevisionJournalsTheNextOne) {
  make_task();
  auto stale = store->commit_task_update("t-1", 0, kT1, TaskUpdate::StateChanged{json::Value(), TaskState::preparing});
  ASSERT_FALSE(stale);
  const auto* conflict = stale.error().get_if<TaskStoreError::RevisionConflict>();
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->expected, 0u);

  auto event = store->commit_task_update("t-1", 1, kT1, TaskUpdate::StateChanged{json::Value(), TaskState::preparing});
  ASSERT_TRUE(event && *event);
  EXPECT_EQ((*event)->revision, 2u);
  EXPECT_EQ((*event)->kind, TaskEventKind::state_changed);
  EXPECT_EQ((*event)->correlation_id, "corr-t-1");
  StoredTask t = task();
  EXPECT_EQ(t.revision, 2u);
  EXPECT_EQ(t.state, TaskState::preparing);
  EXPECT_EQ(t.updated_at, kT1);
}

struct TransitionCase {
  const char* name;
  std::vector<TaskState> path;  // from queued, by StateChanged
  bool completed;               // Completed instead of StateChanged
  TaskState target;
  enum Expect { ok, invalid_transition, completion_state, terminal } expect;
  friend void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }
};

class TaskStoreTransition : public TaskStoreTasks, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(TaskStoreTransition, FollowsTheTransitionRule) {
  const TransitionCase& c = GetParam();
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-1", kT0)));
  std::uint64_t rev = 1;
  for (TaskState s : c.path) {
    TaskUpdate u = is_terminal_state(s) ? TaskUpdate(TaskUpdate::Completed{std::nullopt, std::nullopt, s})
                                        : TaskUpdate(TaskUpdate::StateChanged{json::Value(), s});
    ASSERT_TRUE(store->commit_task_update("t-1", rev++, kT1, std::move(u)));
  }
  TaskUpdate update = c.completed ? TaskUpdate(TaskUpdate::Completed{std::nullopt, std::nullopt, c.target})
                                  : TaskUpdate(TaskUpdate::StateChanged{json::Value(), c.target});
  auto result = store->commit_task_update("t-1", rev, kT1, std::move(update));
  switch (c.expect) {
    case TransitionCase::ok:
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(task().state, c.target);
      return;
    case TransitionCase::invalid_transition: {
      ASSERT_FALSE(result);
      const auto* e = result.error().get_if<TaskStoreError::InvalidTransition>();
      ASSERT_TRUE(e) << result.error().to_string();
      EXPECT_EQ(e->to, c.target);
      break;
    }
    case TransitionCase::completion_state:
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(),
                "invalid persisted completion state: " + std::string(task_state_name(c.target)));
      break;
    case TransitionCase::terminal:
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().is<TaskStoreError::TerminalTask>());
      break;
  }
  EXPECT_EQ(task().revision, rev) << "a refused change writes nothing";
}

using S = TaskState;
INSTANTIATE_TEST_SUITE_P(
    Rules, TaskStoreTransition,
    ::testing::Values(
        TransitionCase{"QueuedToPreparing", {}, false, S::preparing, TransitionCase::ok},
        TransitionCase{"QueuedToRunning", {}, false, S::running, TransitionCase::invalid_transition},
        TransitionCase{"QueuedToQueued", {}, false, S::queued, TransitionCase::invalid_transition},
        TransitionCase{"QueuedCompletedCancelled", {}, true, S::cancelled, TransitionCase::ok},
        TransitionCase{"QueuedCompletedSucceeded", {}, true, S::succeeded, TransitionCase::invalid_transition},
        TransitionCase{"PreparingToRunning", {S::preparing}, false, S::running, TransitionCase::ok},
        TransitionCase{"PreparingCompletedFailed", {S::preparing}, true, S::failed, TransitionCase::invalid_transition},
        TransitionCase{"RunningToSucceededByStateChange", {S::preparing, S::running}, false, S::succeeded,
                       TransitionCase::invalid_transition},
        TransitionCase{"RunningCompletedAsRunning", {S::preparing, S::running}, true, S::running,
                       TransitionCase::completion_state},
        TransitionCase{"RunningToPaused", {S::preparing, S::running}, false, S::paused, TransitionCase::ok},
        TransitionCase{"RunningToWaiting", {S::preparing, S::running}, false, S::waiting_for_input, TransitionCase::ok},
        TransitionCase{"RunningCompletedWithWarnings", {S::preparing, S::running}, true,
                       S::succeeded_with_warnings, TransitionCase::ok},
        TransitionCase{"PausedToRunning", {S::preparing, S::running, S::paused}, false, S::running, TransitionCase::ok},
        TransitionCase{"PausedToWaiting", {S::preparing, S::running, S::paused}, false, S::waiting_for_input,
                       TransitionCase::invalid_transition},
        TransitionCase{"PausedCompletedSucceeded", {S::preparing, S::running, S::paused}, true, S::succeeded,
                       TransitionCase::invalid_transition},
        TransitionCase{"WaitingCompletedFailed", {S::preparing, S::running, S::waiting_for_input}, true, S::failed,
                       TransitionCase::ok},
        TransitionCase{"TerminalTakesNothing", {S::cancelled}, false, S::preparing, TransitionCase::terminal}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskStoreTasks, CancellationRequestOnFlaggedOrEndedTaskIsANoOpAtAnyRevision) {
  make_task({TaskState::preparing});
  auto first = store->commit_task_update("t-1", 2, kT1, TaskUpdate::CancellationRequested{json::Value()});
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->kind, TaskEventKind::cancellation_requested);
  EXPECT_EQ((*first)->state, TaskState::preparing);
  EXPECT_TRUE(task().cancel_requested);

  auto again = store->commit_task_update("t-1", 99, kT1, TaskUpdate::CancellationRequested{json::Value()});
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  ASSERT_TRUE(store->commit_task_update("t-1", 3, kT1, TaskUpdate::Completed{std::nullopt, std::nullopt, S::cancelled}));
  auto ended = store->commit_task_update("t-1", 0, kT1, TaskUpdate::CancellationRequested{json::Value()});
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
  EXPECT_EQ(task().revision, 4u);
}

TEST_F(TaskStoreTasks, CompletionStoresErrorAndResultAndJournalsTheError) {
  make_task({TaskState::preparing, TaskState::running});
  core::AppErrorV1 error = core::new_app_error("telvo.test.broke", core::ErrorCategory::internal,
                                               "errors.test.broke", "corr-t-1");
  auto event = store->commit_task_update(
      "t-1", 3, kT1, TaskUpdate::Completed{error, test::object_with("n", json::Value(std::uint64_t{1})), S::failed});
  ASSERT_TRUE(event && *event);
  EXPECT_EQ((*event)->payload, core::serialize_app_error_v1(error));
  StoredTask t = task();
  ASSERT_TRUE(t.error);
  EXPECT_EQ(*t.error, error);
  ASSERT_TRUE(t.result);
  EXPECT_EQ(json::to_compact_string(*t.result), R"({"n":1})");
}

TEST_F(TaskStoreTasks, CompletionWithNeitherKeepsColumnsEmptyAndJournalsNull) {
  make_task({TaskState::preparing, TaskState::running});
  ASSERT_TRUE(store->commit_task_update("t-1", 3, kT1, TaskUpdate::Completed{std::nullopt, std::nullopt, S::succeeded}));
  StoredTask t = task();
  EXPECT_FALSE(t.error);
  EXPECT_FALSE(t.result);
  auto db = raw();
  EXPECT_EQ(query_text(db, "SELECT payload_json FROM task_events WHERE revision = 4"), "null");
}

TEST_F(TaskStoreTasks, ProgressKeepsStateAndColumns) {
  make_task({TaskState::preparing, TaskState::running});
  auto event = store->commit_task_update("t-1", 3, kT1, TaskUpdate::Progress{test::object_with("step", "copy")});
  ASSERT_TRUE(event && *event);
  EXPECT_EQ((*event)->state, TaskState::running);
  StoredTask t = task();
  EXPECT_EQ(t.state, TaskState::running);
  EXPECT_EQ(t.revision, 4u);
  EXPECT_FALSE(t.error);
  auto db = raw();
  EXPECT_EQ(query_text(db, "SELECT payload_json FROM task_events WHERE revision = 4"), R"({"step":"copy"})");
}

TEST_F(TaskStoreTasks, UnknownTaskUpdateFails) {
  auto r = store->commit_task_update("nope", 1, kT1, TaskUpdate::Progress{json::Value()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "unknown task nope");
}

TEST_F(TaskStoreTasks, RevisionAboveTheSignedRangeIsRefused) {
  make_task();
  auto r = store->list_task_events_after("t-1", std::uint64_t{1} << 63);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid persisted revision: 9223372036854775808");
}

TEST_F(TaskStoreTasks, EventListingsAndApplicationRevision) {
  auto empty = store->read_max_task_event_id();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);
  make_task({TaskState::preparing, TaskState::running});
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-2", kT1)));
  EXPECT_EQ(*store->read_max_task_event_id(), 4u);

  auto all = store->list_task_events_after("t-1", 0);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(test::kinds_of(*all), (std::vector<TaskEventKind>{TaskEventKind::accepted, TaskEventKind::state_changed,
                                                               TaskEventKind::state_changed}));
  auto later = store->list_task_events_after("t-1", 1);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->front().revision, 2u);
  EXPECT_TRUE(store->list_task_events_after("t-1", 3)->empty());
}

TEST_F(TaskStoreTasks, ListAllTasksOrdersByCreationThenId) {
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("b", kT1)));
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("c", kT0)));
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("a", kT1)));
  auto all = store->list_all_tasks();
  ASSERT_TRUE(all);
  std::vector<std::string> ids;
  for (const auto& t : *all) ids.push_back(t.task_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(TaskStoreTasks, ListingHandsOverTheRowsAfterTheirRevisionAndCount) {
  make_task({TaskState::preparing});
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-0", kT0)));
  {
    // A row that does not read back is counted but not handed over.
    auto db = raw();
    exec(db, "PRAGMA ignore_check_constraints = ON; INSERT INTO tasks SELECT 'bad', correlation_id, 'done', revision, cancel_requested, error_json, "
             "result_json, created_at, updated_at FROM tasks WHERE task_id = 't-0'");
  }
  std::vector<std::string> seen;
  std::vector<std::string> lines;
  store->set_diagnostics([&lines](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(store->visit_task_listing(
      [&](const TaskListingStart& start) {
        seen.push_back("revision " + std::to_string(start.revision) + ", rows " + std::to_string(start.rows));
      },
      [&](const TaskListingRow& task) { seen.push_back(std::string(task.task_id) + " " + std::to_string(task.revision)); }));
  const std::uint64_t revision = store->read_max_task_event_id().value();
  EXPECT_EQ(seen, (std::vector<std::string>{"revision " + std::to_string(revision) + ", rows 3", "t-0 1", "t-1 2"}));
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(TaskStoreTasks, ListingReadsOneSnapshotWhileOtherOperationsGoOn) {
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("a", kT0)));
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("b", kT1)));
  const std::uint64_t before = store->read_max_task_event_id().value();
  std::vector<std::string> seen;
  std::string during;
  std::future<std::string> other;  // outlives the listing, which a blocked thread waits for
  ASSERT_TRUE(store->visit_task_listing(
      [&](const TaskListingStart& start) {
        seen.push_back("revision " + std::to_string(start.revision) + ", rows " + std::to_string(start.rows));
      },
      [&](const TaskListingRow& task) {
        seen.push_back(std::string(task.task_id) + " " + std::to_string(task.revision));
        if (task.task_id != "a") return;
        // Another thread reads and writes while the listing is half handed over; the wait is
        // bounded so that a listing that holds the store fails here instead of hanging.
        other = std::async(std::launch::async, [&] {
          auto got = store->load_task("b");
          std::string outcome = got && *got ? "read b" : "no b";
          if (!store->commit_task_update("b", 1, kT1, TaskUpdate::StateChanged{json::Value(), TaskState::preparing})) {
            outcome += ", update failed";
          }
          if (!store->insert_task_with_accepted_event(new_row("c", kT1))) outcome += ", insert failed";
          return outcome;
        });
        if (other.wait_for(std::chrono::seconds(30)) == std::future_status::ready) during = other.get();
      }));
  EXPECT_EQ(during, "read b");
  EXPECT_EQ(seen, (std::vector<std::string>{"revision " + std::to_string(before) + ", rows 2", "a 1", "b 1"}));
  // The next listing sees the changes.
  seen.clear();
  ASSERT_TRUE(store->visit_task_listing([](const TaskListingStart&) {},
                                        [&](const TaskListingRow& task) {
                                          seen.push_back(std::string(task.task_id) + " " + std::to_string(task.revision));
                                        }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a 1", "b 2", "c 1"}));
}

// The point read takes no store lock: a commit under way (here the store's connection held by this
// thread, as a write that syncs or waits for another program holds it) does not hold it up, and it
// sees what was committed before.
TEST_F(TaskStoreTasks, PointReadGoesOnWhileTheStoreIsHeld) {
  make_task({TaskState::preparing});
  std::future<StoreResult<std::optional<StoredTask>>> read;  // outlives the hold, which a waiting read needs gone
  auto locked = store_internals(*store).lock();
  ASSERT_TRUE(locked);
  // Bounded, so that a read that waits for the store fails here instead of hanging.
  read = std::async(std::launch::async, [&] { return store->load_task_without_waiting("t-1"); });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the read waited for the store";
  auto task = read.get();
  ASSERT_TRUE(task) << task.error().to_string();
  ASSERT_TRUE(*task);
  EXPECT_EQ((*task)->revision, 2u);
  EXPECT_EQ((*task)->state, TaskState::preparing);
  auto missing = store->load_task_without_waiting("t-2");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

// Read connections opened ahead of the first reads hold no snapshot of that moment: the reads after
// them see what was committed since, and opening them again changes nothing.
TEST_F(TaskStoreTasks, ReadConnectionsOpenedAheadSeeLaterWrites) {
  make_task();
  store->open_read_connections();
  ASSERT_TRUE(store->commit_task_update("t-1", 1, kT1, TaskUpdate::StateChanged{json::Value(), TaskState::preparing}));
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-2", kT1)));
  store->open_read_connections();
  auto task = store->load_task_without_waiting("t-1");
  ASSERT_TRUE(task) << task.error().to_string();
  ASSERT_TRUE(*task);
  EXPECT_EQ((*task)->revision, 2u);
  std::vector<std::string> seen;
  ASSERT_TRUE(store->visit_task_listing(
      [&](const TaskListingStart& start) { seen.push_back("rows " + std::to_string(start.rows)); },
      [&](const TaskListingRow& row) {
        seen.push_back(std::string(row.task_id) + " " + std::to_string(row.revision));
      }));
  EXPECT_EQ(seen, (std::vector<std::string>{"rows 2", "t-1 2", "t-2 1"}));
}

struct DamageCase {
  const char* name;
  const char* damage;
  const char* message;  // how the error text begins
  friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

class TaskStoreDamagedRow : public TaskStoreTasks, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(TaskStoreDamagedRow, LoadFailsButListingLeavesTheRowOutOnce) {
  make_task();
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-2", kT1)));
  {
    auto db = raw();
    exec(db, std::string("PRAGMA ignore_check_constraints = ON; ") + GetParam().damage);
  }
  auto loaded = store->load_task("t-1");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string().rfind(GetParam().message, 0), 0u) << loaded.error().to_string();

  std::vector<std::string> lines;
  store->set_diagnostics([&lines](std::string_view line) { lines.emplace_back(line); });
  auto first = store->list_all_tasks();
  auto second = store->list_all_tasks();
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().task_id, "t-2");
  EXPECT_EQ(second->size(), 1u);
  ASSERT_EQ(lines.size(), 1u) << "reported once";
  EXPECT_NE(lines[0].find("t-1"), std::string::npos);
  EXPECT_NE(lines[0].find(GetParam().message), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, TaskStoreDamagedRow,
    ::testing::Values(
        DamageCase{"UnknownState", "UPDATE tasks SET state = 'done' WHERE task_id = 't-1'",
                   "invalid persisted task state: done"},
        DamageCase{"NegativeRevision", "UPDATE tasks SET revision = -1 WHERE task_id = 't-1'",
                   "invalid persisted task revision: -1"},
        // The writer puts a non-finite error parameter out as null, which no reader takes back.
        DamageCase{"ErrorWithNullParam",
                   "UPDATE tasks SET error_json = '{\"schemaVersion\":1,\"code\":\"c\",\"category\":"
                   "\"internal\",\"messageKey\":\"k\",\"params\":{\"x\":null},\"recoverable\":false,"
                   "\"retryable\":false,\"correlationId\":\"i\"}' WHERE task_id = 't-1'",
                   "SQLite task JSON failed: data did not match any variant of untagged enum ParamValue"},
        DamageCase{"ResultNotJson", "UPDATE tasks SET result_json = '{' WHERE task_id = 't-1'",
                   "SQLite task JSON failed: EOF while parsing an object at line 1 column 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskStoreTasks, NonFiniteErrorParameterMakesARowThatIsLeftOut) {
  make_task({TaskState::preparing, TaskState::running});
  core::AppErrorV1 error = core::app_error_with_param(
      core::new_app_error("telvo.test.nan", core::ErrorCategory::internal, "errors.test.nan", "c"), "ratio",
      core::ParamValue(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_TRUE(store->commit_task_update("t-1", 3, kT1, TaskUpdate::Completed{error, std::nullopt, S::failed}));
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-2", kT1)));
  auto all = store->list_all_tasks();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().task_id, "t-2");
}

TEST_F(TaskStoreTasks, DamagedEventRowsFailTheEventListing) {
  make_task();
  auto db = raw();
  exec(db, "PRAGMA ignore_check_constraints = ON; UPDATE task_events SET kind = 'exploded'");
  auto events = store->list_task_events_after("t-1", 0);
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().to_string(), "invalid persisted task event kind: exploded");
}

TEST_F(TaskStoreTasks, CheckpointEmptiesTheWriteAheadLog) {
  make_task({TaskState::preparing});
  ASSERT_TRUE(store->checkpoint_task_database());
  EXPECT_EQ(std::filesystem::file_size(dir / "tasks.db-wal"), 0u);
}

}  // namespace task_store_tasks_test
}  // namespace telvo::orchestrator
