// The download-event rules: appends judged against the stored history (one table of event
// sequences), repetitions, the fold of stored histories and its own texts, completed downloads,
// and concurrent appends for one download, which must not store a history the rules refuse.
#include "bdl_store/download_event_rules.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bdl_store/download_events.hpp"
#include "warehouse_test_support.hpp"

namespace telvo::bdl_store::test {
namespace {

using Kind = DownloadEventKind;
using State = DownloadTransferState;

class DownloadEventRulesTest : public StoreTest {
 protected:
  // Appends and gives "ok" or the error's text.
  std::string append(const DownloadEventV01& e) {
    auto outcome = validate_download_event_append(store(), e);
    if (!outcome) return format_download_event_error(outcome.error());
    return outcome->status == DownloadAppendOutcome::Status::Appended ? "ok" : "recorded";
  }
  DownloadFold fold(const std::string& id) {
    auto folded = fold_download_history_for_adoption(store(), id);
    EXPECT_TRUE(folded.has_value() && folded->has_value());
    return folded && *folded ? **folded : DownloadFold{};
  }
};

DownloadEventV01 ev(Kind kind, std::uint32_t attempt, const std::string& at) {
  DownloadEventV01 e = event("d", kind, at, attempt);
  if (kind == Kind::Completed) {
    e.stored_path = "/downloads/file.zip";
    e.received_bytes = 10;
  }
  return e;
}

std::string illegal(const std::string& kind, const std::string& reason) {
  return "download d: " + kind + " event is illegal here: " + reason;
}

const std::string kFresh =
    "a fresh attempt only follows an interruption or failure within the attempt bound";

TEST_F(DownloadEventRulesTest, AppendsFollowTheTransitionTable) {
  struct Step {
    DownloadEventV01 event;
    std::string outcome;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    State final_state;
  };
  DownloadEventV01 blank_path = ev(Kind::Completed, 1, "t1");
  blank_path.stored_path = " \t";
  DownloadEventV01 no_bytes = ev(Kind::Completed, 1, "t1");
  no_bytes.received_bytes.reset();
  const std::vector<Case> cases = {
      {"first attempt must be 1",
       {{ev(Kind::Started, 2, "t1"), illegal("Started", "the first attempt must be 1")}},
       State::Queued},
      {"attempts up to the bound",
       {{ev(Kind::Started, 1, "t1"), "ok"},
        {ev(Kind::Interrupted, 1, "t2"), "ok"},
        {ev(Kind::Started, 3, "t3"), illegal("Started", kFresh)},
        {ev(Kind::Started, 2, "t3"), "ok"},
        {ev(Kind::Progress, 1, "t4"),
         illegal("Progress", "event attempt does not match the running attempt")},
        {ev(Kind::Interrupted, 2, "t4"), "ok"},
        {ev(Kind::Started, 3, "t5"), "ok"},
        {ev(Kind::Interrupted, 3, "t6"), "ok"},
        {ev(Kind::Started, 4, "t7"), illegal("Started", kFresh)}},
       State::Interrupted},
      {"a failure opens a fresh attempt until the bound",
       {{ev(Kind::Started, 1, "t1"), "ok"},
        {ev(Kind::Failed, 1, "t2"), "ok"},
        {ev(Kind::Progress, 1, "t3"),
         "download d is already terminal (Failed); no event may extend it"},
        {ev(Kind::Started, 2, "t3"), "ok"},
        {ev(Kind::Failed, 2, "t4"), "ok"},
        {ev(Kind::Started, 3, "t5"), "ok"},
        {ev(Kind::Failed, 3, "t6"), "ok"},
        {ev(Kind::Started, 4, "t7"),
         "download d is already terminal (Failed); no event may extend it"}},
       State::Failed},
      {"failure before any start is final",
       {{ev(Kind::Failed, 1, "t1"), "ok"},
        {ev(Kind::Started, 1, "t2"),
         "download d is already terminal (Failed); no event may extend it"}},
       State::Failed},
      {"completion after an interruption, then cancellation",
       {{ev(Kind::Started, 1, "t1"), "ok"},
        {ev(Kind::Interrupted, 1, "t2"), "ok"},
        {ev(Kind::Interrupted, 1, "t3"),
         illegal("Interrupted", "interruption only interrupts an active transfer")},
        {ev(Kind::Completed, 1, "t3"), "ok"},
        {ev(Kind::Progress, 1, "t4"), illegal("Progress", "progress after the transfer concluded")},
        {ev(Kind::Completed, 1, "t4"),
         illegal("Completed", "completion only concludes an active or resumed transfer")},
        {ev(Kind::Started, 2, "t4"), illegal("Started", kFresh)},
        {ev(Kind::Cancelled, 1, "t5"), "ok"},
        {ev(Kind::Cancelled, 1, "t6"),
         "download d is already terminal (Cancelled); no event may extend it"}},
       State::Cancelled},
      {"completion facts come first",
       {{blank_path, illegal("Completed",
                             "the frozen schema requires storedPath and receivedBytes "
                             "on download.completed")},
        {no_bytes, illegal("Completed",
                           "the frozen schema requires storedPath and receivedBytes "
                           "on download.completed")},
        {ev(Kind::Completed, 1, "t1"),
         illegal("Completed", "completion only concludes an active or resumed transfer")},
        {ev(Kind::Progress, 1, "t1"), illegal("Progress", "progress without a started event")},
        {ev(Kind::Interrupted, 1, "t1"),
         illegal("Interrupted", "interruption only interrupts an active transfer")},
        {ev(Kind::Started, 1, "t1"), "ok"},
        {ev(Kind::Started, 1, "t1"), "recorded"},
        {ev(Kind::Completed, 1, "t2"), "ok"}},
       State::TransferDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec_sql(raw(), "DELETE FROM download_events");
    std::size_t stored = 0;
    for (const Step& step : c.steps) {
      EXPECT_EQ(append(step.event), step.outcome) << step.event.occurred_at;
      if (step.outcome == "ok") ++stored;
    }
    EXPECT_EQ(ok(read_download_event_history(store(), "d")).size(), stored);
    if (stored > 0) {
      EXPECT_EQ(fold("d").state, c.final_state);
    }
  }
}

TEST_F(DownloadEventRulesTest, RepetitionsAndSchemaVersions) {
  DownloadEventV01 started = ev(Kind::Started, 1, "t1");
  started.expected_bytes = 100;
  EXPECT_EQ(append(started), "ok");
  DownloadEventV01 same = started;
  same.source_url = "https://elsewhere";
  auto outcome = validate_download_event_append(store(), same);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->status, DownloadAppendOutcome::Status::AlreadyRecorded);
  EXPECT_EQ(outcome->fold.expected_bytes, 100u);
  EXPECT_EQ(outcome->fold.state, State::Downloading);

  for (const std::string version : {"0.10", "0.1 "}) {
    DownloadEventV01 e = ev(Kind::Progress, 1, "t2");
    e.schema_version = version;
    EXPECT_EQ(append(e), "unsupported download event schema version " + version);
  }
  // The store's own checks come back as library database errors.
  DownloadEventV01 blank_source = ev(Kind::Progress, 1, "t2");
  blank_source.source_url = " ";
  EXPECT_EQ(append(blank_source), "invalid download event: source url or timestamp");
  EXPECT_EQ(ok(read_download_event_history(store(), "d")).size(), 1u);
}

TEST_F(DownloadEventRulesTest, FoldsJudgeStoredHistoriesWithTheirOwnTexts) {
  struct Case {
    std::string name;
    std::vector<DownloadEventV01> history;
    std::string outcome;  // the fold's state name or its error
  };
  const std::vector<Case> cases = {
      {"progress after completion resumes",
       {ev(Kind::Started, 1, "1"), ev(Kind::Completed, 1, "2"), ev(Kind::Progress, 1, "3")},
       "Downloading"},
      {"events after a cancellation",
       {ev(Kind::Started, 1, "1"), ev(Kind::Cancelled, 1, "2"), ev(Kind::Progress, 1, "3")},
       illegal("Progress", "history holds events after a terminal fact")},
      {"a second completion",
       {ev(Kind::Started, 1, "1"), ev(Kind::Completed, 1, "2"), ev(Kind::Completed, 1, "3")},
       illegal("Completed", "completion only concludes an active or resumed transfer")},
      {"restart while downloading",
       {ev(Kind::Started, 1, "1"), ev(Kind::Started, 2, "2")},
       illegal("Started",
               "a fresh attempt only follows an interruption or a failure inside the attempt "
               "bound")},
  };
  // Each history is one download of its own, stored past the rules on the test's connection.
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "d" + std::to_string(n++);
    for (DownloadEventV01 e : c.history) {
      e.download_id = id;
      ok(insert_download_event(raw(), e));
    }
    auto folded = fold_download_history_for_adoption(store(), id);
    const std::string outcome = folded ? std::string(download_transfer_state_name((*folded)->state))
                                       : format_download_event_error(folded.error());
    std::string expected = c.outcome;
    if (expected.starts_with("download d:")) expected.replace(0, 10, "download " + id);
    EXPECT_EQ(outcome, expected) << c.name;
  }
  exec_sql(raw(), "DELETE FROM download_events");
  EXPECT_EQ(fold_download_history_for_adoption(store(), "d").value(), std::nullopt);
  EXPECT_EQ(fold_download_events(store(), "d").value(), std::nullopt);
}

TEST_F(DownloadEventRulesTest, CompletedDownloadsTakeTheFirstSourceAndTheLastCompletion) {
  DownloadEventV01 started = ev(Kind::Started, 1, "2026-01-01T00:00:00.000Z");
  started.url_chain = std::vector<std::string>{"https://booth.pm/a", "https://cdn/b"};
  EXPECT_EQ(append(started), "ok");
  DownloadEventV01 progress = ev(Kind::Progress, 1, "2026-01-01T00:00:01.000Z");
  progress.source_url = "https://later";
  EXPECT_EQ(append(progress), "ok");
  EXPECT_EQ(fold_download_events(store(), "d").value(), std::nullopt);
  DownloadEventV01 done = ev(Kind::Completed, 1, "2026-01-01T00:00:02.000Z");
  done.suggested_file_name = "file.zip";
  done.received_bytes = 42;
  EXPECT_EQ(append(done), "ok");

  const auto completed = fold_download_events(store(), "d").value();
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(*completed,
            (CompletedDownload{"stg1:d:2026-01-01T00:00:02.000Z", "d", "/downloads/file.zip", 42,
                               started.source_url, *started.url_chain, "file.zip"}));
}

// Many appends for one started download at once: each must be judged against the history that
// includes the others, so exactly one completion is stored and the history still folds.
TEST_F(DownloadEventRulesTest, ConcurrentAppendsCannotStoreARefusedHistory) {
  for (int round = 0; round < 5; ++round) {
    const std::string id = "race-" + std::to_string(round);
    DownloadEventV01 started = ev(Kind::Started, 1, "t0");
    started.download_id = id;
    ASSERT_EQ(append(started), "ok");
    constexpr int kThreads = 8;
    std::atomic<int> appended{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        DownloadEventV01 done = ev(Kind::Completed, 1, "t" + std::to_string(t + 1));
        done.download_id = id;
        while (!go.load()) std::this_thread::yield();
        auto outcome = validate_download_event_append(store(), done);
        if (outcome && outcome->status == DownloadAppendOutcome::Status::Appended) ++appended;
      });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(appended.load(), 1);
    auto folded = fold_download_events(store(), id);
    ASSERT_TRUE(folded.has_value()) << format_download_event_error(folded.error());
    EXPECT_TRUE(folded->has_value());
  }
}

}  // namespace
}  // namespace telvo::bdl_store::test
