// The fold an append keeps for its download: after every append it equals a full refold of the
// stored history, and a history changed past the cache (another connection) is refolded instead
// of being judged on the kept fold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdl_store/download_event_rules.hpp"
#include "bdl_store/download_events.hpp"
#include "warehouse_test_support.hpp"

namespace telvo::bdl_store::test {
namespace download_fold_cache_test {

using Kind = DownloadEventKind;

class DownloadFoldCacheTest : public StoreTest {
 protected:
  // The fold of the stored history, read and folded from scratch.
  DownloadFold refold(const std::string& id) {
    const std::vector<StoredDownloadEvent> history = ok(read_download_event_history(store(), id));
    auto folded = validate_download_event(id, history);
    EXPECT_TRUE(folded.has_value());
    return folded.value_or(DownloadFold{});
  }
  // Appends; the outcome's fold and the adoption fold must equal the refold.
  std::string append_and_compare(const DownloadEventV01& e) {
    auto outcome = validate_download_event_append(store(), e);
    if (!outcome) return format_download_event_error(outcome.error());
    const DownloadFold expected = refold(e.download_id);
    EXPECT_EQ(outcome->fold, expected) << e.occurred_at;
    auto adopted = fold_download_history_for_adoption(store(), e.download_id);
    EXPECT_TRUE(adopted.has_value() && adopted->has_value());
    if (adopted && *adopted) {
      EXPECT_EQ(**adopted, expected) << e.occurred_at;
    }
    return outcome->status == DownloadAppendOutcome::Status::Appended ? "ok" : "recorded";
  }
};

DownloadEventV01 ev(Kind kind, std::uint32_t attempt, const std::string& at,
                    std::optional<std::uint64_t> received = std::nullopt) {
  DownloadEventV01 e = event("d", kind, at, attempt);
  e.received_bytes = received;
  if (kind == Kind::Completed) {
    e.stored_path = "/downloads/" + at + ".zip";
    e.received_bytes = received.value_or(10);
  }
  return e;
}

DownloadEventV01 with_expected(DownloadEventV01 e, std::uint64_t bytes, bool resumable) {
  e.expected_bytes = bytes;
  e.resumable = resumable;
  return e;
}

TEST_F(DownloadFoldCacheTest, KeptFoldEqualsAFullRefoldAfterEveryAppend) {
  struct Case {
    std::string name;
    std::vector<DownloadEventV01> events;
  };
  DownloadEventV01 moved = ev(Kind::Progress, 1, "t3", 30);
  moved.stored_path = "/downloads/partial";
  const std::vector<Case> cases = {
      {"progress then completion",
       {with_expected(ev(Kind::Started, 1, "t1"), 100, true), ev(Kind::Progress, 1, "t2", 20),
        moved, ev(Kind::Progress, 1, "t3", 30), ev(Kind::Completed, 1, "t4", 100),
        ev(Kind::Progress, 1, "t5", 1)}},
      {"interruptions open fresh attempts",
       {ev(Kind::Started, 1, "t1"), ev(Kind::Progress, 1, "t2", 5), ev(Kind::Interrupted, 1, "t3", 6),
        with_expected(ev(Kind::Started, 2, "t4"), 50, false), ev(Kind::Progress, 1, "t5", 7),
        ev(Kind::Interrupted, 2, "t5", 8), ev(Kind::Started, 3, "t6"),
        ev(Kind::Completed, 3, "t7", 50), ev(Kind::Cancelled, 3, "t8", 50)}},
      {"failures until the bound",
       {ev(Kind::Started, 1, "t1"), ev(Kind::Failed, 1, "t2", 3), ev(Kind::Started, 2, "t3"),
        ev(Kind::Failed, 2, "t4"), ev(Kind::Started, 3, "t5"), ev(Kind::Failed, 3, "t6", 9),
        ev(Kind::Started, 4, "t7")}},
      {"repetitions and refusals between appends",
       {ev(Kind::Progress, 1, "t1"), ev(Kind::Started, 1, "t1"), ev(Kind::Started, 1, "t1"),
        ev(Kind::Started, 2, "t2"), ev(Kind::Progress, 1, "t2", 4), ev(Kind::Progress, 1, "t2", 4),
        ev(Kind::Cancelled, 1, "t3", 4), ev(Kind::Progress, 1, "t4")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec_sql(raw(), "DELETE FROM download_events");
    for (const DownloadEventV01& e : c.events) append_and_compare(e);
  }
}

TEST_F(DownloadFoldCacheTest, AHistoryChangedPastTheKeptFoldIsRefolded) {
  struct Case {
    std::string name;
    std::string change;   // SQL on another connection
    DownloadEventV01 next;
    std::string outcome;  // of appending `next` after the change
  };
  const std::string insert =
      "INSERT INTO download_events (download_id, attempt, kind, source_url, occurred_at, "
      "received_bytes) VALUES ('d', ";
  const std::vector<Case> cases = {
      {"a cancellation written by another connection", insert + "1, 'cancelled', 'u', 'x9', 5)",
       ev(Kind::Progress, 1, "t9"),
       "download d is already terminal (Cancelled); no event may extend it"},
      // Kept: interrupted, which refuses a second interruption; stored: downloading again.
      {"the last event deleted", "DELETE FROM download_events WHERE kind = 'interrupted'",
       ev(Kind::Interrupted, 1, "t9", 7), "ok"},
      {"the history replaced under the same event ids",
       "DELETE FROM download_events; " + insert + "1, 'started', 'u', 'r1', NULL); " + insert +
           "1, 'failed', 'u', 'r2', 1)",
       ev(Kind::Progress, 1, "t9"),
       "download d is already terminal (Failed); no event may extend it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec_sql(raw(), "DELETE FROM download_events");
    ASSERT_EQ(append_and_compare(ev(Kind::Started, 1, "t1")), "ok");
    ASSERT_EQ(append_and_compare(ev(Kind::Interrupted, 1, "t2", 3)), "ok");
    exec_sql(raw(), c.change);
    EXPECT_EQ(append_and_compare(c.next), c.outcome);
  }
}

}  // namespace download_fold_cache_test
}  // namespace telvo::bdl_store::test
