// The runtime core and submission: opening over stored tasks, the listing, subscribers, the
// life of a submitted task, idempotent submissions and the journal-recovery-required state.
#include <gtest/gtest.h>

#include <ostream>

#include "core/json_write.hpp"
#include "task_test_support.hpp"

namespace telvo::orchestrator {
namespace {

using test::client_error;

using test::exec;
using test::kinds_of;
using test::new_row;
using test::query_int;
using K = TaskEventKind;

class Runtime : public test::RuntimeFixture {};

TEST_F(Runtime, OpeningAnEmptyStoreListsNothing) {
  auto all = runtime->list_active_runtime_tasks();
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST_F(Runtime, StoredActiveTasksLoadAsMustStopAndTheListingSortsByBytes) {
  for (const char* id : {"task-9", "task-10", "prod-1", "done-1"}) {
    ASSERT_TRUE(store->insert_task_with_accepted_event(new_row(id)));
  }
  ASSERT_TRUE(store->commit_task_update("done-1", 1, "t", TaskUpdate::Completed{std::nullopt, std::nullopt,
                                                                                TaskState::cancelled}));
  ASSERT_TRUE(store->commit_task_update("task-9", 1, "t", TaskUpdate::StateChanged{json::Value(), TaskState::preparing}));
  open_runtime();
  auto all = runtime->list_active_runtime_tasks();
  ASSERT_TRUE(all);
  std::vector<std::string> ids;
  for (const auto& s : *all) ids.push_back(s.task_id);
  // Only the open tasks are loaded at opening; the finished one is read when asked for.
  EXPECT_EQ(ids, (std::vector<std::string>{"prod-1", "task-10", "task-9"}));
  EXPECT_EQ(status("task-9"), (RuntimeTaskStatus{"task-9", "corr-task-9", 2, false, true, false, TaskState::preparing}));
  EXPECT_FALSE(status("done-1").must_stop);
  EXPECT_TRUE(handle("prod-1").task_cancellation_requested());
}

// Opened from the open tasks only (as the host starts): finished tasks of the history are read
// into the table when first asked for, with what a full opening would have given them; a task
// stored after the opening by someone else stays unknown, as it would have.
TEST_F(Runtime, OpenedFromTheOpenTasksReadsFinishedOnesWhenAsked) {
  for (const char* id : {"done-1", "open-1"}) ASSERT_TRUE(store->insert_task_with_accepted_event(new_row(id)));
  ASSERT_TRUE(store->commit_task_update("done-1", 1, "t", TaskUpdate::Completed{std::nullopt, std::nullopt,
                                                                                TaskState::cancelled}));
  auto open = store->list_open_task_heads();
  ASSERT_TRUE(open);
  ASSERT_EQ(open->heads.size(), 1u);
  EXPECT_EQ(open->heads[0].task_id, "open-1");
  auto opened = open_task_runtime_from_open(*open, store, clock, ids, threads.starter());
  ASSERT_TRUE(opened);
  runtime = *opened;
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("later-1")));

  auto listed = runtime->list_active_runtime_tasks();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().task_id, "open-1");
  EXPECT_TRUE(listed->front().must_stop);
  EXPECT_EQ(status("done-1"), (RuntimeTaskStatus{"done-1", "corr-done-1", 2, false, false, false, TaskState::cancelled}));
  EXPECT_TRUE(runtime->request_task_cancellation("done-1"));
  EXPECT_FALSE(runtime->read_task_handle_status("later-1"));
  auto unknown = runtime->request_task_cancellation("later-1");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "telvo.task.unknown_task");
  EXPECT_FALSE(runtime->read_task_handle_status("never"));
}

// Whether a task's persistence failed is told from the runtime's table alone: asking about a
// finished task of the history does not load it (a listing of every task reads no row per task).
TEST_F(Runtime, PersistenceFailureOfAHistoryTaskIsToldWithoutLoadingIt) {
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("done-1")));
  ASSERT_TRUE(store->commit_task_update("done-1", 1, "t", TaskUpdate::Completed{std::nullopt, std::nullopt,
                                                                                TaskState::cancelled}));
  auto open = store->list_open_task_heads();
  ASSERT_TRUE(open);
  auto opened = open_task_runtime_from_open(*open, store, clock, ids, threads.starter());
  ASSERT_TRUE(opened);
  runtime = *opened;
  EXPECT_FALSE(runtime->task_persistence_failed("done-1"));
  EXPECT_FALSE(runtime->task_persistence_failed("never"));
  {
    auto db = test::raw_connection(dir / "tasks.db");
    exec(db, "DELETE FROM task_events WHERE task_id = 'done-1'; DELETE FROM tasks WHERE task_id = 'done-1'");
  }
  // Had the question loaded it, the runtime would still know the task.
  EXPECT_FALSE(runtime->read_task_handle_status("done-1"));
}

TEST_F(Runtime, UnreadableStoredRowIsLeftOutAndTheRestLoads) {
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("bad")));
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("good")));
  {
    auto db = test::raw_connection(dir / "tasks.db");
    exec(db, "UPDATE tasks SET result_json = '[' WHERE task_id = 'bad'");
  }
  std::vector<std::string> lines;
  store->set_diagnostics([&lines](std::string_view line) { lines.emplace_back(line); });
  open_runtime();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("task bad left out"), std::string::npos) << lines[0];
  EXPECT_TRUE(runtime->read_task_handle_status("good"));
  EXPECT_FALSE(runtime->read_task_handle_status("bad"));
}

TEST_F(Runtime, SubmittedTaskRunsThroughItsStatesWithGaplessRevisions) {
  const std::string id = submit(test::returning(test::object_with("files", json::Value(std::uint64_t{3}))));
  auto seen = events->task_events(id);
  ASSERT_EQ(kinds_of(seen), (std::vector<K>{K::accepted, K::state_changed, K::state_changed, K::completed}));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].revision, i + 1);
    EXPECT_EQ(seen[i].correlation_id, "corr-" + id);
  }
  EXPECT_EQ(seen[0].state, TaskState::queued);
  EXPECT_TRUE(seen[0].payload.is_null());
  EXPECT_EQ(seen[1].state, TaskState::preparing);
  EXPECT_EQ(seen[2].state, TaskState::running);
  EXPECT_EQ(seen[3].state, TaskState::succeeded);
  EXPECT_EQ(json::to_compact_string(seen[3].payload), R"({"files":3})");
  StoredTask row = stored(id);
  EXPECT_EQ(row.state, TaskState::succeeded);
  EXPECT_EQ(row.revision, 4u);
  EXPECT_EQ(row.correlation_id, "corr-" + id);
  auto journal = store->list_task_events_after(id, 0);
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->size(), 4u);
}

TEST_F(Runtime, ReceiptAndGivenCorrelationId) {
  TaskSpec spec;
  spec.correlation_id = "req-7";
  spec.body = test::returning(json::Value());
  auto receipt = runtime->submit_task_plain(std::move(spec));
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->task_id, "task-test-0001");
  EXPECT_EQ(json::to_compact_string(serialize_command_accepted_v1(*receipt)),
            R"({"schemaVersion":1,"taskId":"task-test-0001","acceptedRevision":1,"initialState":"queued"})");
  auto seen = events->task_events(receipt->task_id);
  for (const auto& e : seen) EXPECT_EQ(e.correlation_id, "req-7");
  EXPECT_EQ(stored(receipt->task_id).correlation_id, "req-7");
}

struct OutcomeCase {
  const char* name;
  std::function<TaskBodyOutcome(const TaskHandle&)> body;
  TaskState end;
  const char* error_code;  // stored error, or null for none
  friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
};

core::AppErrorV1 error_of(core::ErrorCategory category) {
  return core::new_app_error("telvo.test.failed", category, "errors.test.failed", "corr-x");
}

class RuntimeOutcome : public test::RuntimeFixture, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RuntimeOutcome, WorkerEndsTheTaskFromWhatTheBodyReturned) {
  const std::string id = submit(GetParam().body);
  auto seen = events->task_events(id);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().kind, K::completed);
  EXPECT_EQ(seen.back().state, GetParam().end);
  StoredTask row = stored(id);
  EXPECT_EQ(row.state, GetParam().end);
  if (GetParam().error_code) {
    ASSERT_TRUE(row.error);
    EXPECT_EQ(row.error->code, GetParam().error_code);
    EXPECT_EQ(seen.back().payload, core::serialize_app_error_v1(*row.error));
  } else {
    EXPECT_FALSE(row.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, RuntimeOutcome,
    ::testing::Values(
        OutcomeCase{"Result", [](const TaskHandle&) -> TaskBodyOutcome { return std::optional<json::Value>(1u); },
                    TaskState::succeeded, nullptr},
        OutcomeCase{"ResultAfterWarnings",
                    [](const TaskHandle& h) -> TaskBodyOutcome {
                      h.flag_task_warnings();
                      return std::optional<json::Value>(1u);
                    },
                    TaskState::succeeded_with_warnings, nullptr},
        OutcomeCase{"Nothing", [](const TaskHandle&) -> TaskBodyOutcome { return std::optional<json::Value>(); },
                    TaskState::cancelled, nullptr},
        OutcomeCase{"CancelledError",
                    [](const TaskHandle&) -> TaskBodyOutcome {
                      return unexpected(error_of(core::ErrorCategory::cancelled));
                    },
                    TaskState::cancelled, nullptr},
        OutcomeCase{"OtherError",
                    [](const TaskHandle&) -> TaskBodyOutcome {
                      return unexpected(error_of(core::ErrorCategory::dependency));
                    },
                    TaskState::failed, "telvo.test.failed"},
        // A body that throws must not leave its task active.
        OutcomeCase{"Throws",
                    [](const TaskHandle&) -> TaskBodyOutcome { throw std::runtime_error("body broke"); },
                    TaskState::failed, "telvo.task.body_failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Runtime, SubscribersGetOnlyLaterEventsAndDroppedOnesLeave) {
  const std::string first = submit(test::returning(json::Value()));
  events->until_end_of(first);
  auto late = runtime->subscribe_task_events();
  ASSERT_TRUE(late);
  {
    auto dropped = runtime->subscribe_task_events();
    ASSERT_TRUE(dropped);
  }
  const std::string second = submit(test::returning(json::Value()));
  events->until_end_of(second);
  test::EventLog late_log(std::move(*late));
  auto seen = late_log.until_end_of(second);
  for (const auto& e : seen) EXPECT_EQ(e.task_id, second);
  EXPECT_EQ(seen.front().kind, K::accepted);
}

// ---- Idempotent submissions ----

class RuntimeIdempotent : public test::RuntimeFixture {
 protected:
  Result<CommandAcceptedV1, core::AppErrorV1> submit_idem(const std::string& fingerprint,
                                                          std::shared_ptr<std::atomic<int>> runs,
                                                          std::optional<std::string> corr = std::nullopt) {
    TaskSpec spec;
    spec.correlation_id = std::move(corr);
    spec.body = [runs](const TaskHandle&) -> TaskBodyOutcome {
      ++*runs;
      return std::optional<json::Value>();
    };
    return runtime->submit_task_idempotent(std::move(spec),
                                           IdempotencyRequest{"library.removeFiles", "key-1", fingerprint});
  }
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
};

TEST_F(RuntimeIdempotent, ReplayReturnsTheFirstReceiptAndRunsNothing) {
  auto first = submit_idem("fp", runs);
  ASSERT_TRUE(first);
  events->until_end_of(first->task_id);
  auto second = submit_idem("fp", runs);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(events->quiet());
  EXPECT_EQ(runs->load(), 1);
  auto db = test::raw_connection(dir / "tasks.db");
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM tasks"), 1);
  EXPECT_FALSE(runtime->read_task_handle_status("task-test-0002"));
}

TEST_F(RuntimeIdempotent, OtherFingerprintConflictsWithTheSecondCorrelationId) {
  auto first = submit_idem("fp", runs);
  ASSERT_TRUE(first);
  events->until_end_of(first->task_id);
  auto second = submit_idem("fp-other", runs, "req-2");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, "telvo.task.idempotency_conflict");
  EXPECT_EQ(second.error().correlation_id, "req-2");
  EXPECT_TRUE(runtime->journal_healthy());
}

TEST_F(RuntimeIdempotent, StoredResponseThatIsNoReceipt) {
  auto first = submit_idem("fp", runs);
  ASSERT_TRUE(first);
  events->until_end_of(first->task_id);
  auto db = test::raw_connection(dir / "tasks.db");
  exec(db, R"(UPDATE command_idempotency SET response_json = '{"taskId":"x"}')");
  auto second = submit_idem("fp", runs);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, "telvo.task.invalid_receipt");
  EXPECT_TRUE(runtime->journal_healthy());

  exec(db, R"(UPDATE command_idempotency SET response_json = 'not json')");
  auto third = submit_idem("fp", runs);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().code, "telvo.task.journal_write_failed");
  EXPECT_FALSE(runtime->journal_healthy());
}

TEST_F(Runtime, FailedWriteRequiresJournalRecoveryWhileEarlierTasksFinish) {
  auto started = gate();
  auto release = gate();
  const std::string earlier = submit(test::held_body(started, release));
  ASSERT_TRUE(started->wait());
  {
    auto db = test::raw_connection(dir / "tasks.db");
    exec(db, "CREATE TRIGGER refuse_tasks BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'full'); END");
  }
  TaskSpec spec;
  spec.body = test::returning(json::Value());
  ::testing::internal::CaptureStderr();
  auto failed = runtime->submit_task_plain(std::move(spec));
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), client_error("telvo.task.journal_write_failed", "errors.task.journalWriteFailed", core::ErrorCategory::internal, true, "corr-task-test-0002"));
  EXPECT_NE(said.find("TELVO provider: the task database failed while recording task task-test-0002 ("),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("refused with telvo.task.journal_recovery_required until the provider is started again"),
            std::string::npos)
      << said;

  TaskSpec again;
  again.correlation_id = "req-3";
  again.body = test::returning(json::Value());
  auto refused = runtime->submit_task_plain(std::move(again));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "telvo.task.journal_recovery_required");
  EXPECT_EQ(refused.error().correlation_id, "corr-journal-recovery");
  EXPECT_EQ(ids->issued(), 2u) << "refused before an id is taken";

  release->open();
  auto seen = events->task_events(earlier);
  EXPECT_EQ(seen.back().state, TaskState::succeeded);
}

// A second connection holding the write lock makes the submission wait out the busy time-out and
// fail with nothing written: the answer is the store's retryable failure, the runtime stays on,
// and the same command sent once the lock is gone is accepted. Both store calls of submission.
TEST_F(RuntimeIdempotent, ASubmissionWhileAnotherConnectionHoldsTheDatabaseLeavesTheRuntimeOn) {
  struct Case {
    const char* name;
    bool idempotent;
  };
  for (const Case& c : {Case{"plain", false}, Case{"idempotent", true}}) {
    SCOPED_TRACE(c.name);
    auto submit_once = [&] {
      if (c.idempotent) return submit_idem("fp", runs, "req-busy");
      TaskSpec spec;
      spec.correlation_id = "req-busy";
      spec.body = test::returning(json::Value());
      return runtime->submit_task_plain(std::move(spec));
    };
    {
      auto holder = test::raw_connection(dir / "tasks.db");
      exec(holder, "BEGIN IMMEDIATE");
      auto refused = submit_once();
      ASSERT_FALSE(refused);
      core::AppErrorV1 expected = client_error("telvo.provider.persistence_failed", "errors.provider.persistence",
                                               core::ErrorCategory::internal, true, "req-busy");
      expected.retryable = true;
      EXPECT_EQ(refused.error(), expected);
      EXPECT_TRUE(runtime->journal_healthy());
      exec(holder, "ROLLBACK");
    }
    auto accepted = submit_once();
    ASSERT_TRUE(accepted) << accepted.error().code;
    events->until_end_of(accepted->task_id);
    auto db = test::raw_connection(dir / "tasks.db");
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM tasks WHERE task_id = '" + accepted->task_id + "'"), 1);
  }
  EXPECT_EQ(runs->load(), 1) << "the idempotent command ran once, after the lock was gone";
}

TEST_F(Runtime, IdAlreadyInTheTableCollides) {
  const std::string first = submit(test::returning(json::Value()));
  events->until_end_of(first);
  ids->queue(first);
  TaskSpec spec;
  spec.body = test::returning(json::Value());
  auto r = runtime->submit_task_plain(std::move(spec));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), client_error("telvo.task.id_collision", "errors.task.idCollision", core::ErrorCategory::internal, false, "corr-" + first));
  EXPECT_TRUE(runtime->journal_healthy());
}

// A recorded submission runs as a plain one and leaves its record under the task's own id, with
// or without a lane; the id it takes is checked as a plain submission's is.
TEST_F(Runtime, CommandRecordIsStoredUnderTheNewTasksId) {
  for (const bool on_lane : {false, true}) {
    TaskSpec spec;
    spec.body = test::returning(json::Value("done"));
    spec.command_record = CommandRecord{"inspection.requestRun", on_lane ? "line-1" : ""};
    auto accepted = on_lane ? runtime->submit_task_on_lane(std::move(spec), LaneRequest{new_task_lane_default(), std::nullopt, false})
                            : runtime->submit_task_plain(std::move(spec));
    ASSERT_TRUE(accepted) << accepted.error().code;
    EXPECT_EQ(events->task_events(accepted->task_id).back().state, TaskState::succeeded);
  }
  auto rows = store->list_command_idempotency_keys("inspection.requestRun");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].idempotency_key, "task-test-0001");
  EXPECT_EQ((*rows)[0].task_id, "task-test-0001");
  EXPECT_EQ((*rows)[0].request_fingerprint, "");
  EXPECT_EQ((*rows)[1].task_id, "task-test-0002");
  EXPECT_EQ((*rows)[1].request_fingerprint, "line-1");

  ids->queue("task-test-0001");
  TaskSpec again;
  again.body = test::returning(json::Value());
  again.command_record = CommandRecord{"job.execute", ""};
  auto collided = runtime->submit_task_plain(std::move(again));
  ASSERT_FALSE(collided);
  EXPECT_EQ(collided.error().code, "telvo.task.id_collision");
  EXPECT_TRUE(runtime->journal_healthy());
  EXPECT_TRUE(store->list_command_idempotency_keys("job.execute")->empty());
}

// A store failure behind a task is reported without the store's own text.
TEST(RuntimeErrors, JournalWriteFailureHidesTheStoreText) {
  EXPECT_EQ(journal_write_failed_error("t-1", TaskStoreError::Database{"secret path"}),
            client_error("telvo.task.journal_write_failed", "errors.task.journalWriteFailed",
                         core::ErrorCategory::internal, true, "corr-t-1"));
}

}  // namespace
}  // namespace telvo::orchestrator
