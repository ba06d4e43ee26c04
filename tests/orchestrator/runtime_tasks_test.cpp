// Changes of one task through the runtime: transitions, completion admission, progress,
// cancellation (in memory and through the store), adoption of host cancellations, persistence
// failures, finishing tasks left by an earlier process, and a worker that cannot start.
//
// Most tests keep the worker from starting (manual threads) and drive the task themselves.
#include <gtest/gtest.h>

#include <ostream>

#include "core/json_write.hpp"
#include "task_test_support.hpp"

namespace telvo::orchestrator {
namespace {

using test::client_error;

using test::kinds_of;
using test::new_row;
using K = TaskEventKind;
using S = TaskState;

class RuntimeTask : public test::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    threads.set_mode(test::TestThreads::Mode::manual);
  }
  // A task whose worker never runs, moved along `path` by the test.
  std::string task_in(std::initializer_list<S> path) {
    const std::string id = submit(test::returning(json::Value()));
    for (S s : path) {
      if (is_active_state(s)) {
        EXPECT_TRUE(handle(id).transition_task_state(s)) << task_state_name(s);
      } else {
        handle(id).complete_task(s, std::nullopt, std::nullopt);
      }
    }
    return id;
  }
  std::vector<TaskEvent> drain() {
    std::vector<TaskEvent> seen;
    while (auto e = events->next(std::chrono::milliseconds(100))) seen.push_back(*e);
    return seen;
  }
  void refuse_events_of_kind(const std::string& kind) {
    test::refuse_task_events(dir / "tasks.db", "NEW.kind = '" + kind + "'");
  }
};

TEST_F(RuntimeTask, TransitionToTheSameStateIsRefusedWithFromBeforeTo) {
  const std::string id = task_in({S::preparing, S::running});
  auto r = handle(id).transition_task_state(S::running);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "telvo.task.invalid_transition");
  EXPECT_EQ(r.error().correlation_id, id);
  EXPECT_EQ(core::write_app_error_v1_json(r.error()),
            R"({"schemaVersion":1,"code":"telvo.task.invalid_transition","category":"validation",)"
            R"("messageKey":"errors.task.invalidTransition","params":{"from":"running","to":"running"},)"
            R"("recoverable":false,"retryable":false,"correlationId":")" + id + R"("})");
  EXPECT_EQ(status(id).revision, 3u);
}

TEST_F(RuntimeTask, UnknownTaskTransitionAndCancellation) {
  EXPECT_EQ(handle("ghost").transition_task_state(S::preparing).error(),
            client_error("telvo.task.unknown_task", "errors.task.unknownTask", core::ErrorCategory::validation, false, "ghost"));
  EXPECT_EQ(runtime->request_task_cancellation("ghost").error().code, "telvo.task.unknown_task");
  handle("ghost").record_task_progress(json::Value(1u));
  handle("ghost").complete_task(S::cancelled, std::nullopt, std::nullopt);
  EXPECT_TRUE(handle("ghost").task_cancellation_requested());
}

struct CompletionCase {
  const char* name;
  std::vector<S> path;
  S final_state;
  bool admitted;
  friend void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }
};

class RuntimeCompletion : public RuntimeTask, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(RuntimeCompletion, CurrentStateAdmitsOnlySomeEnds) {
  const CompletionCase& c = GetParam();
  const std::string id = submit(test::returning(json::Value()));
  for (S s : c.path) ASSERT_TRUE(handle(id).transition_task_state(s));
  drain();
  const std::uint64_t before = status(id).revision;
  core::AppErrorV1 error = core::new_app_error("telvo.test.x", core::ErrorCategory::internal, "errors.test.x", "c");
  handle(id).complete_task(c.final_state, error, std::nullopt);
  auto seen = drain();
  if (c.admitted) {
    ASSERT_EQ(kinds_of(seen), std::vector<K>{K::completed});
    EXPECT_EQ(seen[0].state, c.final_state);
    EXPECT_EQ(seen[0].payload, core::serialize_app_error_v1(error));
    EXPECT_EQ(status(id).state, c.final_state);
    EXPECT_EQ(stored(id).state, c.final_state);
  } else {
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(status(id).revision, before);
    EXPECT_EQ(stored(id).revision, before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Admission, RuntimeCompletion,
    ::testing::Values(CompletionCase{"QueuedSucceeded", {}, S::succeeded, false},
                      CompletionCase{"QueuedCancelled", {}, S::cancelled, true},
                      CompletionCase{"PreparingFailed", {S::preparing}, S::failed, false},
                      CompletionCase{"RunningFailed", {S::preparing, S::running}, S::failed, true},
                      CompletionCase{"RunningActiveTarget", {S::preparing, S::running}, S::paused, false},
                      CompletionCase{"PausedSucceeded", {S::preparing, S::running, S::paused}, S::succeeded, false},
                      CompletionCase{"PausedFailed", {S::preparing, S::running, S::paused}, S::failed, true},
                      CompletionCase{"WaitingCancelled", {S::preparing, S::running, S::waiting_for_input},
                                     S::cancelled, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuntimeTask, CompletedTaskTakesNothingMore) {
  const std::string id = task_in({S::preparing, S::running, S::succeeded});
  drain();
  handle(id).record_task_progress(json::Value(1u));
  handle(id).complete_task(S::failed, std::nullopt, std::nullopt);
  handle(id).flag_task_warnings();
  EXPECT_TRUE(runtime->request_task_cancellation(id));
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(stored(id).revision, 4u);
}

TEST_F(RuntimeTask, ProgressIsJournalledWithTheCurrentState) {
  const std::string id = task_in({S::preparing, S::running});
  drain();
  handle(id).record_task_progress(test::object_with("done", json::Value(2u)));
  auto seen = drain();
  ASSERT_EQ(kinds_of(seen), std::vector<K>{K::progressed});
  EXPECT_EQ(seen[0].state, S::running);
  EXPECT_EQ(seen[0].revision, 4u);
  auto journal = store->list_task_events_after(id, 3);
  ASSERT_TRUE(journal);
  EXPECT_EQ(json::to_compact_string(journal->at(0).payload), R"({"done":2})");
}

TEST_F(RuntimeTask, ProgressGroupPublishesEachEventInOrderWithItsOwnRevision) {
  const std::string id = task_in({S::preparing, S::running});
  drain();
  handle(id).record_task_progress_group({json::Value("a"), json::Value("b"), json::Value("c")});
  auto seen = drain();
  ASSERT_EQ(kinds_of(seen), (std::vector<K>{K::progressed, K::progressed, K::progressed}));
  auto journal = store->list_task_events_after(id, 3);
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].revision, 4u + i);
    EXPECT_EQ(seen[i].state, S::running);
    EXPECT_EQ(seen[i].payload, journal->at(i).payload);
    EXPECT_EQ(journal->at(i).revision, 4u + i);
  }
  EXPECT_EQ(seen[2].payload, json::Value("c"));
  EXPECT_EQ(status(id).revision, 6u);
  // The task goes on normally after the group.
  handle(id).record_task_progress(json::Value("d"));
  ASSERT_EQ(drain().at(0).revision, 7u);
  EXPECT_EQ(stored(id).revision, 7u);
}

TEST_F(RuntimeTask, ProgressGroupFailingInTheMiddleWritesAndPublishesNone) {
  const std::string id = task_in({S::preparing, S::running});
  drain();
  test::refuse_task_events(dir / "tasks.db", "NEW.payload_json = '\"bad\"'");
  handle(id).record_task_progress_group({json::Value("ok"), json::Value("bad"), json::Value("late")});
  auto seen = drain();
  ASSERT_EQ(kinds_of(seen), std::vector<K>{K::persistence_failed});
  EXPECT_EQ(seen[0].revision, 4u);
  EXPECT_EQ(stored(id).revision, 3u);
  auto journal = store->list_task_events_after(id, 3);
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->empty());
  EXPECT_TRUE(status(id).persistence_failed);
  // A failed journal takes no further group.
  handle(id).record_task_progress_group({json::Value("ok")});
  EXPECT_TRUE(drain().empty());
}

TEST_F(RuntimeTask, FailedJournalIsToldAsAPersistenceFailure) {
  const std::string id = task_in({S::preparing, S::running});
  drain();
  EXPECT_FALSE(runtime->task_persistence_failed(id));
  EXPECT_TRUE(runtime->persistence_failed_task_ids().empty());
  test::refuse_task_events(dir / "tasks.db", "NEW.payload_json = '\"bad\"'");
  handle(id).record_task_progress(json::Value("bad"));
  ASSERT_EQ(kinds_of(drain()), std::vector<K>{K::persistence_failed});
  EXPECT_TRUE(runtime->task_persistence_failed(id));
  EXPECT_EQ(runtime->persistence_failed_task_ids(), std::vector<std::string>{id});
}

TEST_F(RuntimeTask, ProgressGroupIsDroppedForAnEndedOrUnknownTaskAndAdoptsAHostCancellation) {
  const std::string ended = task_in({S::preparing, S::running, S::succeeded});
  drain();
  handle(ended).record_task_progress_group({json::Value(1u)});
  handle("task-nobody").record_task_progress_group({json::Value(1u)});
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(stored(ended).revision, 4u);

  const std::string id = task_in({S::preparing, S::running});
  ASSERT_TRUE(store->request_task_cancellation_command("cmd-1", "fp", id, std::nullopt, "t"));
  drain();
  handle(id).record_task_progress_group({json::Value(1u), json::Value(2u)});
  auto seen = drain();
  ASSERT_EQ(kinds_of(seen), (std::vector<K>{K::progressed, K::progressed}));
  EXPECT_EQ(seen[0].revision, 5u);
  EXPECT_EQ(seen[1].revision, 6u);
  EXPECT_TRUE(status(id).cancellation_requested);
  EXPECT_EQ(stored(id).revision, 6u);
}

TEST_F(RuntimeTask, CancellationRequestedTwicePublishesOnce) {
  const std::string id = task_in({S::preparing, S::running});
  drain();
  ASSERT_TRUE(runtime->request_task_cancellation(id));
  ASSERT_TRUE(runtime->request_task_cancellation(id));
  auto seen = drain();
  ASSERT_EQ(kinds_of(seen), std::vector<K>{K::cancellation_requested});
  EXPECT_EQ(seen[0].revision, 4u);
  EXPECT_TRUE(seen[0].payload.is_null());
  EXPECT_EQ(status(id).revision, 4u);
  EXPECT_TRUE(stored(id).cancel_requested);
  EXPECT_TRUE(handle(id).task_cancellation_requested());
  auto cancelled = handle(id).cancelled_error_if_requested("req-9");
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), client_error("telvo.task.cancelled", "errors.task.cancelled", core::ErrorCategory::cancelled, true, "req-9"));
}

TEST_F(RuntimeTask, TaskThatNeedNotStopPassesTheCheckpoint) {
  const std::string id = task_in({S::preparing, S::running});
  EXPECT_FALSE(handle(id).task_cancellation_requested());
  EXPECT_TRUE(handle(id).cancelled_error_if_requested("req-1"));
}

TEST_F(RuntimeTask, HostCancellationThroughTheStoreReachesTheBody) {
  const std::string id = task_in({S::preparing, S::running});
  ASSERT_TRUE(store->request_task_cancellation_command("cmd-1", "fp", id, std::nullopt, "t"));
  EXPECT_TRUE(handle(id).task_cancellation_requested());
  EXPECT_EQ(status(id).revision, 4u);
  EXPECT_TRUE(status(id).cancellation_requested);
}

TEST_F(RuntimeTask, ProgressAdoptsAHostCancellationWrittenMeanwhile) {
  const std::string id = task_in({S::preparing, S::running});
  ASSERT_TRUE(store->request_task_cancellation_command("cmd-1", "fp", id, std::nullopt, "t"));
  drain();
  handle(id).record_task_progress(json::Value(1u));
  auto seen = drain();
  ASSERT_EQ(kinds_of(seen), std::vector<K>{K::progressed});
  EXPECT_EQ(seen[0].revision, 5u);
  EXPECT_EQ(status(id).revision, 5u);
  EXPECT_TRUE(status(id).cancellation_requested);
  EXPECT_FALSE(status(id).persistence_failed);
  EXPECT_EQ(stored(id).revision, 5u);
}

struct ForeignWriteCase {
  const char* name;
  std::function<void(SqliteTaskStore&, const std::string&)> write;
  friend void PrintTo(const ForeignWriteCase& c, std::ostream* os) { *os << c.name; }
};

class RuntimeForeignWrite : public RuntimeTask, public ::testing::WithParamInterface<ForeignWriteCase> {};

// A stored row that moved in any other way is a conflict: the change fails and the task
// becomes persistence-failed.
TEST_P(RuntimeForeignWrite, IsNotAdoptedAndFailsTheJournal) {
  const std::string id = task_in({S::preparing, S::running});
  GetParam().write(*store, id);
  drain();
  auto r = handle(id).transition_task_state(S::paused);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), client_error("telvo.task.journal_write_failed", "errors.task.journalWriteFailed", core::ErrorCategory::internal, true, "corr-" + id));
  auto seen = drain();
  ASSERT_EQ(kinds_of(seen), std::vector<K>{K::persistence_failed});
  EXPECT_EQ(seen[0].revision, 4u);
  EXPECT_EQ(seen[0].state, S::running);
  EXPECT_FALSE(status(id).cancellation_requested);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, RuntimeForeignWrite,
    ::testing::Values(
        ForeignWriteCase{"TwoAhead",
                         [](SqliteTaskStore& s, const std::string& id) {
                           ASSERT_TRUE(s.request_task_cancellation_command("cmd-1", "fp", id, std::nullopt, "t"));
                           ASSERT_TRUE(s.commit_task_update(id, 4, "t", TaskUpdate::Progress{json::Value()}));
                         }},
        ForeignWriteCase{"OneAheadOtherState",
                         [](SqliteTaskStore& s, const std::string& id) {
                           ASSERT_TRUE(s.commit_task_update(id, 3, "t", TaskUpdate::StateChanged{json::Value(), S::paused}));
                         }},
        ForeignWriteCase{"OneAheadWithoutFlag",
                         [](SqliteTaskStore& s, const std::string& id) {
                           ASSERT_TRUE(s.commit_task_update(id, 3, "t", TaskUpdate::Progress{json::Value()}));
                         }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuntimeTask, FailedJournalWriteMakesTheTaskPersistenceFailed) {
  const std::string id = submit(test::returning(json::Value()));
  drain();
  refuse_events_of_kind("state_changed");
  auto first = handle(id).transition_task_state(S::preparing);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), client_error("telvo.task.journal_write_failed", "errors.task.journalWriteFailed", core::ErrorCategory::internal, true, "corr-" + id));
  auto seen = drain();
  ASSERT_EQ(kinds_of(seen), std::vector<K>{K::persistence_failed});
  EXPECT_EQ(seen[0].revision, 2u);
  EXPECT_EQ(seen[0].state, S::queued);
  EXPECT_EQ(seen[0].payload, core::serialize_app_error_v1(first.error()));

  auto later = handle(id).transition_task_state(S::preparing);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), client_error("telvo.task.journal_write_failed", "errors.task.journalWriteFailed", core::ErrorCategory::internal, false, id));
  auto cancel = runtime->request_task_cancellation(id);
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error(), client_error("telvo.task.journal_write_failed", "errors.task.journalWriteFailed", core::ErrorCategory::internal, true, id));
  EXPECT_TRUE(handle(id).task_cancellation_requested());
  EXPECT_TRUE(status(id).must_stop);
  EXPECT_TRUE(status(id).persistence_failed);
  handle(id).complete_task(S::cancelled, std::nullopt, std::nullopt);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(stored(id).revision, 1u) << "the store keeps the last journalled change";
}

TEST_F(RuntimeTask, FailedCompletionReportsAndStops) {
  const std::string id = task_in({S::preparing, S::running});
  drain();
  refuse_events_of_kind("completed");
  handle(id).complete_task(S::succeeded, std::nullopt, json::Value(1u));
  auto seen = drain();
  ASSERT_EQ(kinds_of(seen), std::vector<K>{K::persistence_failed});
  EXPECT_EQ(seen[0].revision, 4u);
  EXPECT_EQ(seen[0].state, S::running);
  EXPECT_EQ(stored(id).state, S::running);
}

// ---- Tasks left active by an earlier process ----

class RuntimeLoaded : public RuntimeTask {
 protected:
  void SetUp() override {
    RuntimeTask::SetUp();
    ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("task-old")));
    ASSERT_TRUE(store->commit_task_update("task-old", 1, "t", TaskUpdate::StateChanged{json::Value(), S::preparing}));
    open_runtime();
  }
};

TEST_F(RuntimeLoaded, FinishAtTheStoredRevisionCancelsWithTheResult) {
  EXPECT_TRUE(status("task-old").must_stop);
  ASSERT_TRUE(runtime->finish_task_at_revision("task-old", 2, test::object_with("inspected", json::Value(true))));
  auto seen = drain();
  ASSERT_EQ(kinds_of(seen), std::vector<K>{K::completed});
  EXPECT_EQ(seen[0].revision, 3u);
  EXPECT_EQ(seen[0].state, S::cancelled);
  EXPECT_EQ(json::to_compact_string(seen[0].payload), R"({"inspected":true})");
  EXPECT_FALSE(status("task-old").must_stop);
  EXPECT_EQ(status("task-old").state, S::cancelled);
  StoredTask row = stored("task-old");
  EXPECT_EQ(row.state, S::cancelled);
  ASSERT_TRUE(row.result);

  auto again = runtime->finish_task_at_revision("task-old", 3, json::Value());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), client_error("telvo.task.inspection_conflict", "errors.task.inspectionRequired", core::ErrorCategory::conflict, false, "task-old"));
}

TEST_F(RuntimeLoaded, FinishAtAnotherRevisionOrOfANewTaskConflicts) {
  EXPECT_EQ(runtime->finish_task_at_revision("task-old", 1, json::Value()).error().code,
            "telvo.task.inspection_conflict");
  EXPECT_EQ(runtime->finish_task_at_revision("ghost", 1, json::Value()).error().code,
            "telvo.task.inspection_conflict");
  const std::string fresh = submit(test::returning(json::Value()));
  EXPECT_EQ(runtime->finish_task_at_revision(fresh, 1, json::Value()).error().code,
            "telvo.task.inspection_conflict");
  EXPECT_TRUE(status("task-old").must_stop);
}

// ---- A worker that cannot start ----

TEST_F(RuntimeTask, WorkerThatCannotStartFailsItsTaskAndFreesItsLane) {
  threads.set_mode(test::TestThreads::Mode::refuse);
  auto lane = new_task_lane_default();
  const std::string id = submit(test::returning(json::Value()), LaneRequest{lane, "key", true});
  auto seen = events->task_events(id);
  ASSERT_EQ(kinds_of(seen), (std::vector<K>{K::accepted, K::state_changed, K::state_changed, K::completed}));
  EXPECT_EQ(seen.back().state, S::failed);
  StoredTask row = stored(id);
  ASSERT_TRUE(row.error);
  EXPECT_EQ(*row.error, client_error("telvo.task.worker_start_failed", "errors.task.workerStartFailed", core::ErrorCategory::internal, false, "corr-" + id));
  EXPECT_TRUE(*lane->lane_is_idle());
}

}  // namespace
}  // namespace telvo::orchestrator
