// Download events in the store: the insert's own checks, byte counts at the signed 64-bit
// boundary, event identity and repetitions, URL chains, history order, the decoding of stored
// rows, and the JSON reader of reported events.
#include "bdl_store/download_events.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "warehouse_test_support.hpp"

namespace telvo::bdl_store::test {
namespace {

using DownloadEventsTest = StoreTest;
using Kind = DownloadEventKind;
using Status = DownloadEventInsertOutcome::Status;

TEST_F(DownloadEventsTest, InsertChecksComeBeforeTheStore) {
  struct Case {
    std::string name;
    void (*vary)(DownloadEventV01&);
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"version 0.10", [](DownloadEventV01& e) { e.schema_version = "0.10"; }, "schema version"},
      {"version with blank", [](DownloadEventV01& e) { e.schema_version = " 0.1"; },
       "schema version"},
      {"version before id",
       [](DownloadEventV01& e) {
         e.schema_version = "";
         e.download_id = "";
       },
       "schema version"},
      {"blank id", [](DownloadEventV01& e) { e.download_id = " \t"; }, "download id"},
      {"ideographic id", [](DownloadEventV01& e) { e.download_id = "\xe3\x80\x80"; },
       "download id"},
      {"attempt 0", [](DownloadEventV01& e) { e.attempt = 0; }, "attempt"},
      {"blank time", [](DownloadEventV01& e) { e.occurred_at = "  "; }, "source url or timestamp"},
      {"blank url", [](DownloadEventV01& e) { e.source_url = ""; }, "source url or timestamp"},
  };
  for (const Case& c : cases) {
    DownloadEventV01 e = event("d1", Kind::Started, "2026-01-01T00:00:00.000Z");
    c.vary(e);
    EXPECT_EQ(err(check_download_event(e)), BdlError::invalid_event(c.reason)) << c.name;
  }
}

TEST_F(DownloadEventsTest, ByteCountsStopAtTheSignedBoundary) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::optional<std::uint64_t> expected;
    std::optional<std::uint64_t> received;
    std::optional<BdlError> error;
  };
  const std::vector<Case> cases = {
      {kMax, kMax, std::nullopt},
      {0, std::nullopt, std::nullopt},
      {kMax + 1, 0, BdlError::corrupt_value("expected bytes", "9223372036854775808")},
      {std::nullopt, kMax + 1, BdlError::corrupt_value("received bytes", "9223372036854775808")},
      {std::numeric_limits<std::uint64_t>::max(), kMax + 1,
       BdlError::corrupt_value("expected bytes", "18446744073709551615")},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "d" + std::to_string(n++);
    DownloadEventV01 e = event(id, Kind::Progress, "t");
    e.expected_bytes = c.expected;
    e.received_bytes = c.received;
    auto inserted = insert_download_event(raw(), e);
    if (c.error) {
      EXPECT_EQ(err(std::move(inserted)), *c.error) << id;
      EXPECT_TRUE(ok(read_download_event_history(store(), id)).empty());
      continue;
    }
    const auto history = ok(read_download_event_history(store(), id));
    ASSERT_EQ(history.size(), 1u) << id;
    EXPECT_EQ(history[0].expected_bytes, c.expected);
    EXPECT_EQ(history[0].received_bytes, c.received);
    EXPECT_EQ(history[0], ok(std::move(inserted)).event);
  }
}

TEST_F(DownloadEventsTest, EventsAreIdentifiedByAttemptKindAndTime) {
  DownloadEventV01 e = event("d1", Kind::Progress, "2026-01-01T00:00:00.000Z");
  e.url_chain = std::vector<std::string>{"https://a", "https://b"};
  const DownloadEventInsertOutcome first = ok(insert_download_event(raw(), e));
  EXPECT_EQ(first.status, Status::Inserted);

  DownloadEventV01 repeated = e;
  repeated.source_url = "https://other";
  repeated.received_bytes = 5;
  const DownloadEventInsertOutcome again = ok(insert_download_event(raw(), repeated));
  EXPECT_EQ(again.status, Status::Duplicate);
  EXPECT_EQ(again.event, first.event);

  struct Case {
    std::string name;
    void (*vary)(DownloadEventV01&);
  };
  const std::vector<Case> distinct = {
      {"time one character later", [](DownloadEventV01& v) { v.occurred_at.back() = 'Y'; }},
      {"another attempt", [](DownloadEventV01& v) { v.attempt = 2; }},
      {"another kind", [](DownloadEventV01& v) { v.kind = Kind::Interrupted; }},
      {"another download", [](DownloadEventV01& v) { v.download_id = "d2"; }},
  };
  for (const Case& c : distinct) {
    DownloadEventV01 other = e;
    c.vary(other);
    EXPECT_EQ(ok(insert_download_event(raw(), other)).status, Status::Inserted) << c.name;
  }
  EXPECT_EQ(ok(read_download_event_history(store(), "d1")).size(), 4u);
  EXPECT_EQ(ok(read_download_event_history(store(), "d2")).size(), 1u);
}

TEST_F(DownloadEventsTest, HistoriesComeAttemptByAttemptInStorageOrder) {
  DownloadEventV01 chained = event("d", Kind::Started, "c", 2);
  chained.url_chain = std::vector<std::string>{};
  chained.failure_kind = DownloadFailureKind::Policy;
  chained.resumable = true;
  ok(insert_download_event(raw(), chained));
  ok(insert_download_event(raw(), event("d", Kind::Progress, "b", 1)));
  ok(insert_download_event(raw(), event("d", Kind::Started, "a", 1)));
  const auto history = ok(read_download_event_history(store(), "d"));
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].occurred_at, "b");
  EXPECT_EQ(history[1].occurred_at, "a");
  EXPECT_EQ(history[2].occurred_at, "c");
  EXPECT_EQ(history[0].url_chain, std::nullopt);
  EXPECT_EQ(history[2].url_chain, std::vector<std::string>{});
  EXPECT_EQ(history[2].failure_kind, DownloadFailureKind::Policy);
  EXPECT_TRUE(history[2].resumable);
  EXPECT_EQ(text("SELECT url_chain || failure_kind FROM download_events WHERE attempt = 2"),
            "[]policy");
  EXPECT_TRUE(ok(read_download_event_history(store(), "unknown")).empty());
}

TEST_F(DownloadEventsTest, StoredRowsDecodeStrictly) {
  struct Case {
    std::string set;
    std::optional<BdlError> error;
    BdlErrorKind kind = BdlErrorKind::CorruptValue;
  };
  const std::vector<Case> cases = {
      {"kind = 'Completed'", BdlError::corrupt_value("download event kind", "Completed")},
      {"attempt = -3", BdlError::corrupt_value("attempt", "-3")},
      {"attempt = 4294967296", BdlError::corrupt_value("attempt", "4294967296")},
      {"expected_bytes = -1", BdlError::corrupt_value("expected bytes", "-1")},
      {"received_bytes = -1", BdlError::corrupt_value("received bytes", "-1")},
      {"failure_kind = 'Policy'", BdlError::corrupt_value("download failure kind", "Policy")},
      {"url_chain = '[1]'", std::nullopt, BdlErrorKind::Json},
      {"url_chain = '[\"a\"] x'", std::nullopt, BdlErrorKind::Json},
      {"resumable = 2, expected_bytes = 0, url_chain = '[]'", std::nullopt},
  };
  exec_sql(raw(), "PRAGMA ignore_check_constraints = ON");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    exec_sql(raw(), "DELETE FROM download_events");
    ok(insert_download_event(raw(), event("d", Kind::Progress, "t")));
    exec_sql(raw(), "UPDATE download_events SET " + c.set);
    auto history = read_download_event_history(store(), "d");
    if (c.error) {
      EXPECT_EQ(err(std::move(history)), *c.error);
    } else if (c.kind == BdlErrorKind::Json) {
      EXPECT_EQ(err(std::move(history)).kind, BdlErrorKind::Json);
    } else {
      const auto events = ok(std::move(history));
      ASSERT_EQ(events.size(), 1u);
      EXPECT_TRUE(events[0].resumable);
      EXPECT_EQ(events[0].expected_bytes, 0u);
      EXPECT_EQ(events[0].url_chain, std::vector<std::string>{});
    }
  }
}

Result<DownloadEventV01, std::string> read_event(std::string_view text) {
  auto value = json::parse_json_value_text(text);
  if (!value) return unexpected(value.error().to_string());
  auto event = deserialize_download_event_v01_from_value(std::move(*value));
  if (!event) return unexpected(event.error().to_string());
  return std::move(event).value();
}

TEST(DownloadEventRecord, ReadsTypesOnly) {
  const std::string required =
      R"("schemaVersion":"0.9","kind":"download.failed","downloadId":"d","attempt":0,)"
      R"("sourceUrl":"u","resumable":false,"occurredAt":"t")";
  auto minimal = read_event("{" + required + "}");
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  EXPECT_EQ(minimal->kind, Kind::Failed);
  EXPECT_EQ(minimal->attempt, 0u);
  auto nulls = read_event(
      "{" + required +
      R"(,"initiatedFromPageUrl":null,"urlChain":null,"suggestedFileName":null,)"
      R"("storedPath":null,"expectedBytes":null,"receivedBytes":null,"failureKind":null})");
  ASSERT_TRUE(nulls.has_value()) << nulls.error();
  EXPECT_EQ(*nulls, *minimal);
  auto full =
      read_event(R"(["0.1",{"download.completed":null},"d",4294967295,"u",null,[],null,"/p",)"
                 R"(18446744073709551615,1,true,"unknown","t"])");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->kind, Kind::Completed);
  EXPECT_EQ(full->url_chain, std::vector<std::string>{});
  EXPECT_EQ(full->expected_bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(full->failure_kind, DownloadFailureKind::Unknown);

  const std::vector<std::string> refused = {
      "{" + required + R"(,"extra":1})",
      R"({"schemaVersion":"0.1","kind":"download.failed","downloadId":"d","attempt":1,)"
      R"("sourceUrl":"u","occurredAt":"t"})",
      "{" + required + R"(,"failureKind":"Policy"})",
      "{" + required + R"(,"expectedBytes":-1})",
      R"({"schemaVersion":"0.1","kind":{"download.failed":true},"downloadId":"d","attempt":1,)"
      R"("sourceUrl":"u","resumable":false,"occurredAt":"t"})",
      R"({"schemaVersion":"0.1","kind":"download.failed","downloadId":"d","attempt":4294967296,)"
      R"("sourceUrl":"u","resumable":false,"occurredAt":"t"})",
      R"(["0.1","download.started","d",1,"u",null,null,null,null,null,null,false,null])",
      R"(["0.1","download.started","d",1,"u",null,null,null,null,null,null,false,null,"t",1])",
  };
  for (const std::string& text : refused) EXPECT_FALSE(read_event(text).has_value()) << text;
  EXPECT_NE(read_event("{" + required + R"(,"extra":1})").error().find("`occurredAt`"),
            std::string::npos);
  EXPECT_NE(read_event(refused[6]).error().find("struct DownloadEventV01 with 14 elements"),
            std::string::npos);
}

}  // namespace
}  // namespace telvo::bdl_store::test
