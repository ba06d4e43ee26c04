// Changes written from a row the caller holds (no read back unless it moved) and progress
// groups journalled in one transaction.
#include <gtest/gtest.h>

#include <ostream>

#include "core/json_write.hpp"
#include "task_test_support.hpp"

namespace telvo::orchestrator {
namespace task_store_known_rows_test {

using test::exec;
using test::new_row;
using test::query_int;
using S = TaskState;

constexpr const char* kT0 = "2026-01-01T00:00:00.000Z";
constexpr const char* kT1 = "2026-01-01T00:00:01.000Z";

class KnownRows : public test::StoreFixture {
 protected:
  // "t-1" moved to running: revision 3.
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-1", kT0)));
    ASSERT_TRUE(store->commit_task_update("t-1", 1, kT1, TaskUpdate::StateChanged{json::Value(), S::preparing}));
    ASSERT_TRUE(store->commit_task_update("t-1", 2, kT1, TaskUpdate::StateChanged{json::Value(), S::running}));
  }
  std::int64_t event_count() {
    auto db = raw();
    return query_int(db, "SELECT COUNT(*) FROM task_events WHERE task_id = 't-1'");
  }
  std::uint64_t revision() {
    auto t = store->load_task("t-1");
    return t && *t ? (*t)->revision : 0;
  }
};

// What the holder believes, against what another writer did to the row meanwhile: the outcome
// is the one a write without the belief gets.
struct MovedRowCase {
  const char* name;
  std::function<void(SqliteTaskStore&)> meanwhile;
  KnownTaskRow known;
  bool cancel;            // the change is a cancellation request (else progress)
  const char* expect;     // error text, "" for no event, "ok" for a written event
  friend void PrintTo(const MovedRowCase& c, std::ostream* os) { *os << c.name; }
};

class KnownRowMoved : public KnownRows, public ::testing::WithParamInterface<MovedRowCase> {};

TEST_P(KnownRowMoved, IsJudgedOnTheStoredRow) {
  const MovedRowCase& c = GetParam();
  c.meanwhile(*store);
  for (const KnownTaskRow* known : {&c.known, static_cast<const KnownTaskRow*>(nullptr)}) {
    SCOPED_TRACE(known ? "with the known row" : "reading the row");
    TaskUpdate update = c.cancel ? TaskUpdate(TaskUpdate::CancellationRequested{json::Value()})
                                 : TaskUpdate(TaskUpdate::Progress{json::Value(1u)});
    const std::uint64_t before = revision();
    auto r = store->commit_task_update("t-1", 3, kT1, std::move(update), known);
    if (std::string_view(c.expect) == "ok") {
      ASSERT_TRUE(r && *r) << (r ? "no event" : r.error().to_string());
      EXPECT_EQ((*r)->revision, 4u);
      EXPECT_EQ((*r)->correlation_id, "corr-t-1");
      // Undo for the second round.
      auto db = raw();
      exec(db, "DELETE FROM task_events WHERE revision = 4; UPDATE tasks SET revision = 3, "
               "cancel_requested = 0");
    } else if (std::string_view(c.expect).empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_FALSE(*r);
      EXPECT_EQ(revision(), before);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.expect);
      EXPECT_EQ(revision(), before);
    }
  }
}

const KnownTaskRow kRunning{"corr-t-1", S::running, false};

INSTANTIATE_TEST_SUITE_P(
    Cases, KnownRowMoved,
    ::testing::Values(
        MovedRowCase{"Unchanged", [](SqliteTaskStore&) {}, kRunning, false, "ok"},
        MovedRowCase{"UnchangedCancel", [](SqliteTaskStore&) {}, kRunning, true, "ok"},
        MovedRowCase{"ProgressedElsewhere",
                     [](SqliteTaskStore& s) { ASSERT_TRUE(s.commit_task_update("t-1", 3, kT1, TaskUpdate::Progress{json::Value()})); },
                     kRunning, false, "task t-1 no longer has expected revision 3"},
        MovedRowCase{"CancelledByTheHost",
                     [](SqliteTaskStore& s) { ASSERT_TRUE(s.request_task_cancellation_command("k", "fp", "t-1", std::nullopt, kT1)); },
                     kRunning, false, "task t-1 no longer has expected revision 3"},
        MovedRowCase{"CancelAfterTheHostCancelled",
                     [](SqliteTaskStore& s) { ASSERT_TRUE(s.request_task_cancellation_command("k", "fp", "t-1", std::nullopt, kT1)); },
                     kRunning, true, ""},
        MovedRowCase{"EndedElsewhere",
                     [](SqliteTaskStore& s) { ASSERT_TRUE(s.commit_task_update("t-1", 3, kT1, TaskUpdate::Completed{std::nullopt, std::nullopt, S::succeeded})); },
                     kRunning, false, "task t-1 no longer has expected revision 3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KnownRows, RowInAnotherStateThanBelievedIsAConflictAndUnchanged) {
  const KnownTaskRow paused{"corr-t-1", S::paused, false};
  auto r = store->commit_task_update("t-1", 3, kT1, TaskUpdate::Progress{json::Value()}, &paused);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<TaskStoreError::RevisionConflict>());
  EXPECT_EQ(revision(), 3u);
}

TEST_F(KnownRows, UnknownTaskWithAKnownRowIsUnknown) {
  auto r = store->commit_task_update("nope", 1, kT1, TaskUpdate::Progress{json::Value()}, &kRunning);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "unknown task nope");
}

TEST_F(KnownRows, ProgressGroupJournalsEachPayloadWithItsOwnRevisionInOrder) {
  for (const KnownTaskRow* known : {&kRunning, static_cast<const KnownTaskRow*>(nullptr)}) {
    const std::uint64_t from = revision();
    std::vector<json::Value> payloads{test::object_with("file", "a"), test::object_with("file", "b"),
                                      test::object_with("file", "c")};
    auto r = store->commit_task_progress_group("t-1", from, kT1, payloads, known);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, from + 3);
    EXPECT_EQ(revision(), from + 3);
    auto journal = store->list_task_events_after("t-1", from);
    ASSERT_TRUE(journal);
    std::vector<std::string> seen;
    for (const TaskEvent& e : *journal) {
      EXPECT_EQ(e.kind, TaskEventKind::progressed);
      EXPECT_EQ(e.state, S::running);
      EXPECT_EQ(e.revision, from + seen.size() + 1);
      seen.push_back(json::to_compact_string(e.payload));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"file":"a"})", R"({"file":"b"})", R"({"file":"c"})"}));
  }
  auto none = store->commit_task_progress_group("t-1", revision(), kT1, {}, &kRunning);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 9u);
  EXPECT_EQ(event_count(), 9);
}

TEST_F(KnownRows, ProgressGroupFailingInTheMiddleWritesNone) {
  test::refuse_task_events(dir / "tasks.db", "NEW.payload_json = '\"bad\"'");
  std::vector<json::Value> payloads{json::Value("ok"), json::Value("bad"), json::Value("late")};
  auto r = store->commit_task_progress_group("t-1", 3, kT1, payloads, &kRunning);
  ASSERT_FALSE(r);
  EXPECT_EQ(revision(), 3u);
  EXPECT_EQ(event_count(), 3);
}

TEST_F(KnownRows, ProgressGroupOnAMovedOrEndedRowWritesNone) {
  auto stale = store->commit_task_progress_group("t-1", 2, kT1, {json::Value(1u)}, &kRunning);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().is<TaskStoreError::RevisionConflict>());
  ASSERT_TRUE(store->commit_task_update("t-1", 3, kT1, TaskUpdate::Completed{std::nullopt, std::nullopt, S::succeeded}));
  auto ended = store->commit_task_progress_group("t-1", 4, kT1, {json::Value(1u)}, nullptr);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().to_string(), "task t-1 is terminal");
  EXPECT_EQ(revision(), 4u);
  EXPECT_EQ(event_count(), 4);
}

TEST_F(KnownRows, ChangesInOneTransactionGoOnPastAFailedOne) {
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-2", kT0)));
  std::vector<TaskChange> changes;
  changes.push_back({"t-1", 3, TaskUpdate::Completed{std::nullopt, std::nullopt, S::failed}});
  changes.push_back({"t-2", 7, TaskUpdate::Completed{std::nullopt, std::nullopt, S::cancelled}});  // stale
  changes.push_back({"nope", 1, TaskUpdate::Progress{json::Value()}});
  changes.push_back({"t-2", 1, TaskUpdate::Completed{std::nullopt, std::nullopt, S::cancelled}});
  auto outcomes = store->commit_task_updates(kT1, std::move(changes));
  ASSERT_TRUE(outcomes) << outcomes.error().to_string();
  ASSERT_EQ(outcomes->size(), 4u);
  ASSERT_TRUE((*outcomes)[0] && *(*outcomes)[0]);
  EXPECT_EQ((*(*outcomes)[0])->revision, 4u);
  EXPECT_FALSE((*outcomes)[1]);
  EXPECT_FALSE((*outcomes)[2]);
  ASSERT_TRUE((*outcomes)[3] && *(*outcomes)[3]);
  auto t2 = store->load_task("t-2");
  ASSERT_TRUE(t2 && *t2);
  EXPECT_EQ((*t2)->state, S::cancelled);
  EXPECT_EQ((*t2)->revision, 2u);
  EXPECT_EQ(revision(), 4u);
  auto db = raw();
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM task_events"), 6);
}

}  // namespace task_store_known_rows_test
}  // namespace telvo::orchestrator
