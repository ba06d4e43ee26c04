// Command idempotency (accept, replay, conflict) and cancellation requests with their outcomes.
#include <gtest/gtest.h>

#include <ostream>

#include "core/json_write.hpp"
#include "task_test_support.hpp"

namespace telvo::orchestrator {
namespace task_store_commands_test {

using test::exec;
using test::new_row;
using test::query_int;
using test::query_text;

constexpr const char* kT0 = "2026-01-01T00:00:00.000Z";
constexpr const char* kT1 = "2026-01-01T00:00:05.000Z";

class TaskStoreCommands : public test::StoreFixture {
 protected:
  StoreResult<CommandAcceptance> accept(const std::string& kind, const std::string& key,
                                        const std::string& fingerprint, const std::string& task_id) {
    return store->accept_idempotent_command(kind, key, fingerprint, new_row(task_id, kT0),
                                            test::object_with("taskId", json::Value(task_id)));
  }
  StoredTask task(const std::string& id) {
    auto t = store->load_task(id);
    EXPECT_TRUE(t && *t);
    return t && *t ? **t : StoredTask{};
  }
};

TEST_F(TaskStoreCommands, FirstAcceptanceWritesTaskEventAndRecordTogether) {
  auto first = accept("task.startDemo", "k-1", "fp-a", "t-1");
  ASSERT_TRUE(first);
  auto* accepted = std::get_if<CommandAcceptance::Accepted>(&first->value);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->task.state, TaskState::queued);
  EXPECT_EQ(accepted->event.kind, TaskEventKind::accepted);
  EXPECT_EQ(accepted->event.occurred_at, kT0);
  auto db = raw();
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM tasks"), 1);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM task_events"), 1);
  EXPECT_EQ(query_text(db, "SELECT response_json FROM command_idempotency"), R"({"taskId":"t-1"})");
  EXPECT_EQ(query_text(db, "SELECT created_at FROM command_idempotency"), kT0);
}

TEST_F(TaskStoreCommands, SameKeyAndFingerprintReplaysTheFirstResponse) {
  ASSERT_TRUE(accept("task.startDemo", "k-1", "fp-a", "t-1"));
  // The first task moves on; the replay still answers what was stored at acceptance.
  ASSERT_TRUE(store->commit_task_update("t-1", 1, kT1, TaskUpdate::StateChanged{json::Value(), TaskState::preparing}));
  auto again = accept("task.startDemo", "k-1", "fp-a", "t-2");
  ASSERT_TRUE(again);
  auto* replayed = std::get_if<CommandAcceptance::Replayed>(&again->value);
  ASSERT_TRUE(replayed);
  EXPECT_EQ(replayed->task_id, "t-1");
  EXPECT_EQ(json::to_compact_string(replayed->response), R"({"taskId":"t-1"})");
  EXPECT_FALSE(*store->load_task("t-2"));
  auto db = raw();
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM task_events"), 2);
}

TEST_F(TaskStoreCommands, SameKeyWithOtherFingerprintConflictsAndWritesNothing) {
  ASSERT_TRUE(accept("task.startDemo", "k-1", "fp-a", "t-1"));
  auto conflict = accept("task.startDemo", "k-1", "fp-b", "t-2");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().to_string(), "idempotency key k-1 was reused for a different task.startDemo request");
  auto db = raw();
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM tasks"), 1);
}

TEST_F(TaskStoreCommands, SameKeyUnderAnotherKindIsANewCommand) {
  ASSERT_TRUE(accept("task.startDemo", "k-1", "fp-a", "t-1"));
  auto other = accept("library.removeFiles", "k-1", "fp-b", "t-2");
  ASSERT_TRUE(other);
  EXPECT_TRUE(std::holds_alternative<CommandAcceptance::Accepted>(other->value));
}

TEST_F(TaskStoreCommands, FailedEventInsertLeavesNeitherTaskNorRecord) {
  {
    auto db = raw();
    exec(db, "CREATE TRIGGER refuse_events BEFORE INSERT ON task_events BEGIN SELECT RAISE(ABORT, 'no events'); END");
  }
  auto r = accept("task.startDemo", "k-1", "fp-a", "t-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "SQLite task store failed: no events");
  auto db = raw();
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM tasks"), 0);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM command_idempotency"), 0);
}

TEST_F(TaskStoreCommands, UnreadableStoredResponseIsAJsonFailure) {
  ASSERT_TRUE(accept("task.startDemo", "k-1", "fp-a", "t-1"));
  {
    auto db = raw();
    exec(db, "UPDATE command_idempotency SET response_json = 'not json'");
  }
  auto r = accept("task.startDemo", "k-1", "fp-a", "t-2");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<TaskStoreError::Json>());
}

TEST_F(TaskStoreCommands, KeysOfOneKindAreListedInByteOrder) {
  EXPECT_TRUE(store->list_command_idempotency_keys("library.removeFiles")->empty());
  ASSERT_TRUE(accept("library.removeFiles", "b", "fp-b", "t-1"));
  ASSERT_TRUE(accept("library.removeFiles", "B", "fp-B", "t-2"));
  ASSERT_TRUE(accept("library.removeFiles", "a", "fp-a", "t-3"));
  ASSERT_TRUE(accept("task.startDemo", "0", "fp", "t-4"));
  auto rows = store->list_command_idempotency_keys("library.removeFiles");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<IdempotencyKeyRow>{{"B", "fp-B", "t-2"}, {"a", "fp-a", "t-3"}, {"b", "fp-b", "t-1"}}));
}

// ---- Cancellation requests ----

class TaskStoreCancellation : public TaskStoreCommands {
 protected:
  // A running task at revision 3.
  void make_running_task(const std::string& id = "t-1") {
    ASSERT_TRUE(store->insert_task_with_accepted_event(new_row(id, kT0)));
    ASSERT_TRUE(store->commit_task_update(id, 1, kT0, TaskUpdate::StateChanged{json::Value(), TaskState::preparing}));
    ASSERT_TRUE(store->commit_task_update(id, 2, kT0, TaskUpdate::StateChanged{json::Value(), TaskState::running}));
  }
  StoreResult<CancellationAcceptance> cancel(const std::string& key, const std::string& fingerprint = "fp",
                                             std::optional<std::uint64_t> observed = std::nullopt,
                                             const std::string& task_id = "t-1") {
    return store->request_task_cancellation_command(key, fingerprint, task_id, observed, kT1);
  }
  // Points into `r`, which must outlive the pointer.
  static const CancellationAcceptance::Recorded* recorded(const StoreResult<CancellationAcceptance>& r) {
    return r ? std::get_if<CancellationAcceptance::Recorded>(&r->value) : nullptr;
  }
};

TEST_F(TaskStoreCancellation, NewRequestRaisesFlagAndRevisionWithOneEvent) {
  make_running_task();
  auto r = cancel("cmd-1");
  const auto* rec = recorded(r);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->result, (StoredCancellationResult{"t-1", 4, TaskState::running, CancellationOutcome::requested}));
  ASSERT_TRUE(rec->event);
  EXPECT_EQ(rec->event->revision, 4u);
  EXPECT_EQ(rec->event->kind, TaskEventKind::cancellation_requested);
  EXPECT_EQ(json::to_compact_string(rec->event->payload), R"({"commandId":"cmd-1"})");
  StoredTask t = task("t-1");
  EXPECT_TRUE(t.cancel_requested);
  EXPECT_EQ(t.revision, 4u);
  EXPECT_EQ(t.updated_at, kT1);
  EXPECT_EQ(t.state, TaskState::running);
  auto db = raw();
  EXPECT_EQ(query_text(db, "SELECT payload_json FROM task_events WHERE revision = 4"), R"({"commandId":"cmd-1"})");
  EXPECT_EQ(query_text(db, "SELECT response_json FROM command_idempotency WHERE command_kind = "
                           "'task.requestCancellation'"),
            R"({"taskId":"t-1","revision":4,"state":"running","outcome":"requested"})");
}

TEST_F(TaskStoreCancellation, ObservedRevisionIsRecordedInThePayloadOnly) {
  make_running_task();
  auto r = cancel("cmd-1", "fp", 2);
  const auto* rec = recorded(r);
  ASSERT_TRUE(rec && rec->event);
  EXPECT_EQ(json::to_compact_string(rec->event->payload), R"({"commandId":"cmd-1","observedRevision":2})");
}

TEST_F(TaskStoreCancellation, RepeatedRequestReplaysAndChangesNothing) {
  make_running_task();
  ASSERT_TRUE(recorded(cancel("cmd-1")));
  auto again = cancel("cmd-1");
  ASSERT_TRUE(again);
  auto* replayed = std::get_if<CancellationAcceptance::Replayed>(&again->value);
  ASSERT_TRUE(replayed);
  EXPECT_EQ(replayed->result.outcome, CancellationOutcome::requested);
  EXPECT_EQ(replayed->result.revision, 4u);
  EXPECT_EQ(task("t-1").revision, 4u);

  auto conflict = cancel("cmd-1", "fp-other");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().to_string(),
            "idempotency key cmd-1 was reused for a different task.requestCancellation request");
}

struct OutcomeCase {
  const char* name;
  bool flag_first;     // an earlier request under another key
  TaskState end;       // completed into this state first, unless running
  CancellationOutcome outcome;
  std::uint64_t revision;
  friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
};

class TaskStoreCancellationOutcome : public TaskStoreCancellation,
                                     public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(TaskStoreCancellationOutcome, AnswersWithoutTouchingTheTaskAndStoresTheAnswer) {
  const OutcomeCase& c = GetParam();
  make_running_task();
  std::uint64_t rev = 3;
  if (c.flag_first) {
    ASSERT_TRUE(recorded(cancel("cmd-0")));
    rev = 4;
  }
  if (c.end != TaskState::running) {
    ASSERT_TRUE(store->commit_task_update("t-1", rev, kT0, TaskUpdate::Completed{std::nullopt, std::nullopt, c.end}));
  }
  auto db = raw();
  const std::int64_t events_before = query_int(db, "SELECT COUNT(*) FROM task_events");
  auto r = cancel("cmd-1");
  const auto* rec = recorded(r);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->result.outcome, c.outcome);
  EXPECT_EQ(rec->result.revision, c.revision);
  EXPECT_EQ(rec->result.state, c.end);
  EXPECT_FALSE(rec->event);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM task_events"), events_before);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM command_idempotency WHERE idempotency_key = 'cmd-1'"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TaskStoreCancellationOutcome,
    ::testing::Values(
        OutcomeCase{"AlreadyRequested", true, TaskState::running, CancellationOutcome::already_requested, 4},
        OutcomeCase{"Succeeded", false, TaskState::succeeded, CancellationOutcome::already_terminal, 4},
        OutcomeCase{"Failed", false, TaskState::failed, CancellationOutcome::already_terminal, 4},
        OutcomeCase{"Cancelled", false, TaskState::cancelled, CancellationOutcome::already_terminal, 4},
        // A finished task whose flag is set answers already_terminal, not already_requested.
        OutcomeCase{"FlaggedThenEnded", true, TaskState::cancelled, CancellationOutcome::already_terminal, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskStoreCancellation, UnknownTaskStoresNothing) {
  auto r = cancel("cmd-1", "fp", std::nullopt, "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "unknown task missing");
  auto db = raw();
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM command_idempotency"), 0);
}

TEST_F(TaskStoreCancellation, UnreadableStoredAnswerIsAJsonFailure) {
  make_running_task();
  ASSERT_TRUE(recorded(cancel("cmd-1")));
  {
    auto db = raw();
    exec(db, R"(UPDATE command_idempotency SET response_json = '{"taskId":"t-1","revision":4,"state":"running","outcome":"cancelled"}')");
  }
  auto r = cancel("cmd-1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<TaskStoreError::Json>());
}

}  // namespace task_store_commands_test
}  // namespace telvo::orchestrator
