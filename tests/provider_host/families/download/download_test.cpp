// The "download." and "downloads." families: the ingest answer with its wire codes, a database
// that cannot write failing the batch, the retry answers, the completed list, and the family
// errors. The work behind them: tests/acquisition/download_transfers_test.cpp.
#include <gtest/gtest.h>

#include <fstream>

#include "provider_host/families/shared/acquisition_route_fixture.hpp"
#include "provider_host/families/download/download.hpp"
#include "provider_host/families/downloads.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "support/download_event_json.hpp"
#include "support/json_path.hpp"

namespace telvo::provider_host::test {
namespace {

using telvo::testing::download_event_json;

std::string batch(const std::vector<std::string>& events) {
  std::string out = "{\"schemaVersion\":\"0.1\",\"events\":[";
  for (std::size_t i = 0; i < events.size(); ++i) out += (i ? "," : "") + events[i];
  return out + "]}";
}

const std::string kCompleted = ",\"storedPath\":\"/dl/a.zip\",\"receivedBytes\":10,\"expectedBytes\":10";

class DownloadRoutesTest : public AcquisitionRouteFixture {
 protected:
  json::Value ingest(const std::vector<std::string>& events) {
    return send(make_download_family, "download.ingest", batch(events));
  }
  json::Value retry(const std::string& params) { return send(make_download_family, "download.retry", params); }
};

TEST_F(DownloadRoutesTest, IngestAnswersItsTallyWithTheWireCodes) {
  const std::vector<std::string> events = {
      download_event_json("started", "d1", 1, "2026-01-01T00:00:00.000Z"),
      "7",
      download_event_json("completed", "d1", 1, "2026-01-01T00:00:02.000Z"),  // no storedPath: illegal
      download_event_json("progress", "d1", 1, "2026-01-01T00:00:01.000Z", ",\"receivedBytes\":4"),
      std::string(download_event_json("started", "d2", 1, "2026-01-01T00:00:00.000Z")).replace(18, 3, "0.2"),
      download_event_json("cancelled", "d1", 1, "2026-01-01T00:00:03.000Z"),
      download_event_json("progress", "d1", 1, "2026-01-01T00:00:04.000Z", ",\"receivedBytes\":5"),
  };
  const json::Value first = ingest(events);
  ASSERT_EQ(code_of(first), "ok") << compact_json(first);
  const json::Value& value = *first.get("value");
  EXPECT_EQ(value.get("folded")->as_unsigned(), 3u);
  EXPECT_EQ(value.get("duplicates")->as_unsigned(), 0u);
  std::vector<std::string> rejected;
  for (const auto& r : value.get("rejected")->as_array()) {
    rejected.push_back(std::to_string(r.get("index")->as_unsigned()) + " " + r.get("code")->as_string());
  }
  EXPECT_EQ(rejected,
            (std::vector<std::string>{"1 telvo.download.invalid_event", "2 telvo.download.illegal_sequence",
                                      "4 telvo.download.unsupported_schema", "6 telvo.download.already_terminal"}));
  EXPECT_EQ(compact_json(value.get("rejected")->as_array()[2]),
            R"({"index":4,"code":"telvo.download.unsupported_schema",)"
            R"("reason":"unsupported download event schema version 0.2"})");
  EXPECT_EQ(take_events().size(), 6u);  // the transfer task's, on the runtime event queue

  // The same batch again: the stored events are duplicates.
  const json::Value second = ingest(events);
  EXPECT_EQ(second.get("value")->get("folded")->as_unsigned(), 0u);
  EXPECT_EQ(second.get("value")->get("duplicates")->as_unsigned(), 3u);
  EXPECT_EQ(second.get("value")->get("rejected")->as_array().size(), 4u);
}

// A database that cannot write fails the batch with the store failure, retryable while another
// program holds it, never as a rejection inside a success.
TEST_F(DownloadRoutesTest, ADatabaseThatCannotWriteFailsTheBatch) {
  const std::vector<std::string> events = {download_event_json("started", "h", 1, "2026-01-01T00:00:00.000Z")};
  for (const char* database : {"library.db", "tasks.db"}) {
    SCOPED_TRACE(database);
    HeldDatabase held(dir / database);
    const json::Value answer = ingest(events);
    EXPECT_EQ(code_of(answer), "telvo.download.store_failed") << compact_json(answer);
    EXPECT_EQ(error_member(answer, "category"), "internal");
    ASSERT_NE(answer.get("error"), nullptr);
    EXPECT_TRUE(answer.get("error")->get("retryable")->as_bool());
  }
}

TEST_F(DownloadRoutesTest, IngestWithoutEventsAndWithAnotherBatchSchema) {
  const json::Value empty = send(make_download_family, "download.ingest", "{\"schemaVersion\":\"0.1\"}");
  EXPECT_EQ(compact_json(*empty.get("value")), "{\"contractVersion\":\"0.1\",\"folded\":0,\"duplicates\":0,\"rejected\":[]}");
  const json::Value other = send(make_download_family, "download.ingest", "{\"schemaVersion\":\"0.2\",\"events\":[]}");
  EXPECT_EQ(code_of(other), "telvo.download.unsupported_schema");
}

TEST_F(DownloadRoutesTest, RetryAnswers) {
  ASSERT_EQ(ingest({download_event_json("started", "a", 1, "2026-01-01T00:00:00.000Z"),
                    download_event_json("failed", "a", 1, "2026-01-01T00:00:01.000Z"),
                    download_event_json("started", "e", 1, "2026-01-01T00:00:00.000Z"),
                    download_event_json("completed", "e", 1, "2026-01-01T00:00:01.000Z", kCompleted)})
                .get("value")
                ->get("rejected")
                ->as_array()
                .size(),
            0u);
  const json::Value retried = retry(R"({"taskId":"dl-a-a1"})");
  ASSERT_EQ(code_of(retried), "ok") << compact_json(retried);
  EXPECT_EQ(compact_json(*retried.get("value")),
            R"({"contractVersion":"0.1","taskId":"dl-a-a1","decision":"retry","intentSeq":1})");
  const auto intents = facilities.part<DownloadIntentRegistry>()->take_pending_intents();
  ASSERT_EQ(intents.size(), 1u);

  const json::Value completed = retry(R"({"taskId":"dl-e-a1"})");
  EXPECT_EQ(code_of(completed), "telvo.download.not_retryable");
  EXPECT_EQ(error_member(completed, "category"), "conflict");
  for (const std::string params : {R"({"taskId":"dl-x-a1"})", "{}", R"({"taskId":7})"}) {
    EXPECT_EQ(code_of(retry(params)), "telvo.task.not_found") << params;
  }
  EXPECT_TRUE(facilities.part<DownloadIntentRegistry>()->take_pending_intents().empty());
}

TEST_F(DownloadRoutesTest, CompletedListAndItsParameters) {
  EXPECT_EQ(code_of(send(make_downloads_family, "downloads.listCompleted", "")), "telvo.downloads.unavailable");
  auto warehouse = std::make_shared<WarehouseFacilities>();
  warehouse->settings.root = dir / "warehouse";
  add_warehouse(warehouse);
  // A completed download is listed while its file is there with the reported size.
  const auto file = dir / "a.zip";
  std::ofstream(file, std::ios::binary) << "0123456789";
  const std::string completion =
      ",\"storedPath\":\"" + telvo::test::json_escaped_path(file) + "\",\"receivedBytes\":10";
  const json::Value stored = ingest({download_event_json("started", "z", 1, "2026-01-01T00:00:00.000Z"),
                                     download_event_json("completed", "z", 1, "2026-01-01T00:00:01.000Z", completion),
                                     download_event_json("started", "y", 1, "2026-01-01T00:00:00.000Z"),
                                     download_event_json("failed", "y", 1, "2026-01-01T00:00:01.000Z")});
  ASSERT_EQ(stored.get("value")->get("rejected")->as_array().size(), 0u) << compact_json(stored);
  for (const std::string params : {"", "{}"}) {
    const json::Value answer = send(make_downloads_family, "downloads.listCompleted", params);
    ASSERT_EQ(code_of(answer), "ok");
    EXPECT_EQ(answer.get("value")->get("schemaVersion")->as_string(), "0.6");
    const auto& rows = answer.get("value")->get("result")->get("downloads")->as_array();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("downloadId")->as_string(), "z");
  }
  for (const std::string params : {"null", "{\"limit\":5}", "[]"}) {
    EXPECT_EQ(code_of(send(make_downloads_family, "downloads.listCompleted", params)), "telvo.downloads.invalid_params");
  }
  EXPECT_EQ(code_of(send(make_downloads_family, "downloads.listcompleted", "")), "telvo.provider.unknown_method");
}

TEST_F(DownloadRoutesTest, FamilyErrors) {
  EXPECT_EQ(code_of(send(make_download_family, "download.Ingest", "{}")), "telvo.provider.unknown_method");
  RouteFacilities missing;
  const json::Value payload = parse_json("{}");
  for (const std::string method : {"download.ingest", "download.retry", "download.other"}) {
    const json::Value answer = answer_by_family(make_download_family, missing, RouteRequest{method, payload, "r", "c"});
    EXPECT_EQ(code_of(answer), "telvo.download.unavailable");
    EXPECT_EQ(error_member(answer, "category"), "unavailable");
    EXPECT_EQ(error_member(answer, "correlationId"), "c");
  }
}

}  // namespace
}  // namespace telvo::provider_host::test
