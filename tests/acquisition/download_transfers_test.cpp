// The downloads the front end transfers, on real stores: the transfer task that follows each kind
// of download event, batches with duplicates and rejections, a database that cannot write
// stopping the batch, and the retry decisions with their intents.
#include "acquisition/download_transfers/download_transfers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "acquisition/download_transfers/transfer_journal.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/download_events.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "support/download_event_json.hpp"
#include "support/held_database.hpp"
#include "support/temp_dir.hpp"

namespace telvo::acquisition {
namespace download_transfers_test {

using orchestrator::TaskState;
using Rejection = DownloadEventRejectionKind;

using telvo::testing::download_event_json;

json::Value parse(std::string_view text) {
  auto value = json::parse_json_value_from_slice(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.has_value() ? std::move(value).value() : json::Value();
}

const std::string kCompleted = ",\"storedPath\":\"/dl/a.zip\",\"receivedBytes\":10,\"expectedBytes\":10";

class DownloadTransfersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks = orchestrator::open_task_store(dir / "tasks.db").value();
    library = bdl_store::open_bdl_store(dir / "library.db").value();
  }

  static bdl_store::DownloadEventV01 event(std::string_view json_text) {
    return bdl_store::deserialize_download_event_v01_from_value(parse(json_text)).value();
  }

  Result<void, orchestrator::TaskStoreError> journal(const bdl_store::DownloadEventV01& e) {
    return journal_download_transfer(*tasks, sink, e);
  }

  Result<DownloadIngestTally, DownloadStoreFailure> ingest(const std::vector<std::string>& events) {
    json::Array batch;
    for (const std::string& e : events) batch.push_back(parse(e));
    return ingest_download_events(*library, *tasks, sink, batch);
  }

  // The kinds and states of the events given to the sink, "kind:state" each, in order; the list
  // is left empty.
  std::vector<std::string> take_events() {
    std::vector<std::string> out;
    for (const auto& e : published) {
      out.push_back(std::string(json::enum_name(e.kind)) + ":" + std::string(json::enum_name(e.state)));
    }
    published.clear();
    return out;
  }

  std::optional<orchestrator::StoredTask> task(const std::string& id) { return tasks->load_task(id).value(); }

  telvo::testing::TempDir dir;
  std::shared_ptr<orchestrator::SqliteTaskStore> tasks;
  std::shared_ptr<bdl_store::BdlStore> library;
  std::vector<orchestrator::TaskEvent> published;
  TaskEventSink sink = [this](orchestrator::TaskEvent e) { published.push_back(std::move(e)); };
};

TEST_F(DownloadTransfersTest, TransferTaskFollowsEachKindOfEvent) {
  struct Case {
    std::string kind;
    std::string extra;
    std::vector<std::string> events;
    std::string final_state;  // empty: no task
  };
  const std::vector<Case> cases = {
      {"completed",
       kCompleted,
       {"task.accepted:queued", "task.stateChanged:preparing", "task.stateChanged:running", "task.progressed:running",
        "task.completed:succeeded"},
       "succeeded"},
      {"cancelled", "", {"task.accepted:queued", "task.completed:cancelled"}, "cancelled"},
      {"failed",
       "",
       {"task.accepted:queued", "task.stateChanged:preparing", "task.stateChanged:running", "task.completed:failed"},
       "failed"},
      {"progress", ",\"receivedBytes\":3", {}, ""},
      {"interrupted", "", {}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string download = "d" + std::to_string(n++);
    ASSERT_TRUE(
        journal(event(download_event_json(c.kind, download, 1, "2026-01-01T00:00:00.000Z", c.extra))).has_value());
    EXPECT_EQ(take_events(), c.events);
    auto stored = task(transfer_task_id(download, 1));
    if (c.final_state.empty()) {
      EXPECT_FALSE(stored);
      continue;
    }
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->task_id, "dl-" + download + "-a1");
    EXPECT_EQ(json::enum_name(stored->state), c.final_state);
    EXPECT_EQ(stored->correlation_id, download);
    EXPECT_EQ(stored->created_at, "2026-01-01T00:00:00.000Z");
    if (c.kind == "failed") {
      ASSERT_TRUE(stored->error);
      EXPECT_EQ(stored->error->code, "telvo.download.failed");
      EXPECT_EQ(stored->error->category, core::ErrorCategory::external_failure);
      EXPECT_EQ(stored->error->params->at("failureKind").as_text(), "unknown");
      EXPECT_EQ(stored->error->correlation_id, download);
    }
  }
}

TEST_F(DownloadTransfersTest, UnchangedProgressAddsNothingAndZeroTotalIsLeftOut) {
  ASSERT_TRUE(journal(event(download_event_json("started", "d", 1, "2026-01-01T00:00:00.000Z", ",\"expectedBytes\":0")))
                  .has_value());
  const auto progress =
      event(download_event_json("progress", "d", 1, "2026-01-01T00:00:01.000Z", ",\"receivedBytes\":5"));
  ASSERT_TRUE(journal(progress).has_value());
  const auto revision = task("dl-d-a1")->revision;
  ASSERT_TRUE(journal(progress).has_value());
  EXPECT_EQ(task("dl-d-a1")->revision, revision);
  EXPECT_EQ(
      json::to_compact_string(transfer_progress_payload(progress)),
      "{\"completed\":5,\"messageKey\":\"tasks.download.transfer\",\"params\":{\"operation\":\"download.transfer\","
      "\"downloadId\":\"d\",\"attempt\":1,\"receivedBytes\":5}}");
  // A completion after a cancellation leaves the task cancelled.
  ASSERT_TRUE(journal(event(download_event_json("cancelled", "d", 1, "2026-01-01T00:00:02.000Z"))).has_value());
  ASSERT_TRUE(
      journal(event(download_event_json("completed", "d", 1, "2026-01-01T00:00:03.000Z", kCompleted))).has_value());
  EXPECT_EQ(task("dl-d-a1")->state, TaskState::cancelled);
}

TEST_F(DownloadTransfersTest, OneAttemptOfAHistory) {
  std::vector<bdl_store::StoredDownloadEvent> history(4);
  for (std::size_t i = 0; i < history.size(); ++i) {
    history[i].event_id = static_cast<std::int64_t>(i);
    history[i].attempt = i < 2 ? 1 : 2;
  }
  filter_download_events_by_key(history, 2);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].event_id, 2);
  EXPECT_EQ(history[1].event_id, 3);
  filter_download_events_by_key(history, 7);
  EXPECT_TRUE(history.empty());
}

TEST_F(DownloadTransfersTest, IngestStoresFoldsDuplicatesAndRejects) {
  // d3 has ended before the batch.
  ASSERT_TRUE(ingest({download_event_json("started", "d3", 1, "2026-01-01T00:00:00.000Z"),
                      download_event_json("cancelled", "d3", 1, "2026-01-01T00:00:01.000Z")})
                  .has_value());
  take_events();
  const std::vector<std::string> events = {
      download_event_json("started", "d1", 1, "2026-01-01T00:00:00.000Z"),
      "7",
      download_event_json("completed", "d1", 1, "2026-01-01T00:00:02.000Z"),  // no storedPath: illegal
      download_event_json("progress", "d1", 1, "2026-01-01T00:00:01.000Z", ",\"receivedBytes\":4"),
      std::string(download_event_json("started", "d2", 1, "2026-01-01T00:00:00.000Z")).replace(18, 3, "0.2"),
      download_event_json("progress", "d3", 1, "2026-01-01T00:00:02.000Z", ",\"receivedBytes\":1"),
  };
  using Rejected = std::vector<std::pair<std::size_t, Rejection>>;
  const Rejected expected = {{1, Rejection::invalid_event},
                             {2, Rejection::illegal_sequence},
                             {4, Rejection::unsupported_schema},
                             {5, Rejection::already_terminal}};
  const auto rejected = [](const DownloadIngestTally& tally) {
    Rejected out;
    for (const auto& r : tally.rejected) out.emplace_back(r.index, r.kind);
    return out;
  };
  const auto first = ingest(events);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->folded, 2u);
  EXPECT_EQ(first->duplicates, 0u);
  EXPECT_EQ(rejected(*first), expected);
  EXPECT_EQ(first->rejected[2].reason, "unsupported download event schema version 0.2");
  EXPECT_EQ(task("dl-d1-a1")->state, TaskState::running);
  EXPECT_EQ(task("dl-d3-a1")->state, TaskState::cancelled);

  // The same batch again: stored events count as duplicates, nothing is stored twice, events
  // rejected the first time are rejected again.
  const auto second = ingest(events);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->folded, 0u);
  EXPECT_EQ(second->duplicates, 2u);
  EXPECT_EQ(rejected(*second), expected);
  EXPECT_EQ(bdl_store::read_download_event_history(*library, "d1").value().size(), 2u);
  EXPECT_EQ(task("dl-d1-a1")->state, TaskState::running);
}

// A database that cannot write stops the batch as busy, never as a rejection; the same batch sent
// again replays what was stored and does the rest.
TEST_F(DownloadTransfersTest, ADatabaseThatCannotWriteStopsTheBatchAndTheSameBatchFinishesIt) {
  const std::vector<std::string> events = {download_event_json("started", "h", 1, "2026-01-01T00:00:00.000Z"),
                                           download_event_json("failed", "h", 1, "2026-01-01T00:00:01.000Z")};
  const auto stored = [&] { return bdl_store::read_download_event_history(*library, "h").value().size(); };

  std::optional<telvo::testing::HeldDatabase> held(std::in_place, dir / "library.db");
  auto refused = ingest(events);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().busy);
  held.reset();
  EXPECT_EQ(stored(), 0u);

  // The task database held: the first event is stored, its transfer task cannot be journalled.
  held.emplace(dir / "tasks.db");
  refused = ingest(events);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().busy);
  held.reset();
  EXPECT_EQ(stored(), 1u);
  EXPECT_FALSE(task("dl-h-a1"));

  const auto again = ingest(events);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->folded, 1u);
  EXPECT_EQ(again->duplicates, 1u);
  EXPECT_TRUE(again->rejected.empty());
  EXPECT_EQ(stored(), 2u);
  EXPECT_EQ(task("dl-h-a1")->state, TaskState::failed);
}

TEST_F(DownloadTransfersTest, RetryDecisionsAndTheirIntents) {
  const std::string t0 = "2026-01-01T00:00:00.000Z", t1 = "2026-01-01T00:00:01.000Z";
  std::string resumable = download_event_json("interrupted", "c", 1, t1);
  resumable.replace(resumable.find("\"resumable\":false"), 17, "\"resumable\":true");
  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::string task;
    std::optional<std::string> decision;  // none: refused
    DownloadRetryRefusal refusal = DownloadRetryRefusal::not_retryable;
  };
  const std::vector<Case> cases = {
      {"failed in attempt 2",
       {download_event_json("started", "a", 1, t0), download_event_json("failed", "a", 1, t1),
        download_event_json("started", "a", 2, "2026-01-01T00:00:02.000Z"),
        download_event_json("failed", "a", 2, "2026-01-01T00:00:03.000Z")},
       "dl-a-a2",
       "retry"},
      {"failed in attempt 3",
       {download_event_json("started", "b", 1, t0), download_event_json("failed", "b", 1, t1),
        download_event_json("started", "b", 2, "2026-01-01T00:00:02.000Z"),
        download_event_json("failed", "b", 2, "2026-01-01T00:00:03.000Z"),
        download_event_json("started", "b", 3, "2026-01-01T00:00:04.000Z"),
        download_event_json("failed", "b", 3, "2026-01-01T00:00:05.000Z")},
       "dl-b-a3",
       std::nullopt},
      {"resumable interruption", {download_event_json("started", "c", 1, t0), resumable}, "dl-c-a1", "resume"},
      {"interruption",
       {download_event_json("started", "f", 1, t0), download_event_json("interrupted", "f", 1, t1)},
       "dl-f-a1",
       "retry"},
      {"completed",
       {download_event_json("started", "e", 1, t0), download_event_json("completed", "e", 1, t1, kCompleted)},
       "dl-e-a1",
       std::nullopt},
      {"no such task", {}, "dl-x-a1", std::nullopt, DownloadRetryRefusal::task_not_found},
      {"no task id", {}, "", std::nullopt, DownloadRetryRefusal::task_not_found},
  };
  std::vector<std::string> intents;
  const DownloadIntentQueue queue = [&](std::string_view download_id, std::string_view intent) {
    intents.push_back(std::string(download_id) + " " + std::string(intent));
    return static_cast<std::uint64_t>(intents.size());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.events.empty()) {
      auto tally = ingest(c.events);
      ASSERT_TRUE(tally.has_value() && tally->rejected.empty());
    }
    intents.clear();
    auto retry = retry_download_transfer(*library, *tasks, c.task, queue);
    if (!c.decision) {
      ASSERT_FALSE(retry.has_value());
      EXPECT_EQ(retry.error(), c.refusal);
      EXPECT_TRUE(intents.empty());
      continue;
    }
    ASSERT_TRUE(retry.has_value());
    EXPECT_EQ(retry->decision, *c.decision);
    EXPECT_EQ(retry->intent_seq, 1u);
    EXPECT_EQ(intents, (std::vector<std::string>{(*task(c.task)).correlation_id + " " + *c.decision}));
  }
  // A task that is no transfer task has no download events behind its correlation id.
  ASSERT_TRUE(tasks->insert_task_with_accepted_event({"other", "corr-x", t0}).has_value());
  auto other = retry_download_transfer(*library, *tasks, "other", queue);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), DownloadRetryRefusal::not_retryable);
}

}  // namespace download_transfers_test
}  // namespace telvo::acquisition
