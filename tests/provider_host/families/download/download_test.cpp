// The "download." and "downloads." families: transfer tasks that follow the download events,
// batch ingest with duplicates and rejections, a database that cannot write failing the batch,
// retry decisions, the completed list, and the family errors.
#include <gtest/gtest.h>

#include <fstream>

#include "provider_host/families/shared/acquisition_route_fixture.hpp"
#include "bdl_store/download_events.hpp"
#include "provider_host/families/download/download.hpp"
#include "provider_host/families/downloads.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "support/json_path.hpp"

namespace telvo::provider_host::test {
namespace {

// One download event as the front end reports it; `extra` adds members (",\"k\":v").
std::string event_json(std::string_view kind, std::string_view download, int attempt, std::string_view at,
                       std::string_view extra = "") {
  return std::string("{\"schemaVersion\":\"0.1\",\"kind\":\"download.") + std::string(kind) + "\",\"downloadId\":\"" +
         std::string(download) + "\",\"attempt\":" + std::to_string(attempt) +
         ",\"sourceUrl\":\"https://booth.pm/downloadables/11\",\"resumable\":false,\"occurredAt\":\"" +
         std::string(at) + "\"" + std::string(extra) + "}";
}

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
  bdl_store::DownloadEventV01 event(std::string_view json_text) {
    return bdl_store::deserialize_download_event_v01_from_value(parse_json(json_text)).value();
  }
};

TEST_F(DownloadRoutesTest, TransferTaskFollowsEachKindOfEvent) {
  struct Case {
    std::string kind;
    std::string extra;
    std::vector<std::string> events;
    std::string final_state;  // empty: no task
  };
  const std::vector<Case> cases = {
      {"completed", kCompleted,
       {"task.accepted:queued", "task.stateChanged:preparing", "task.stateChanged:running", "task.progressed:running",
        "task.completed:succeeded"},
       "succeeded"},
      {"cancelled", "", {"task.accepted:queued", "task.completed:cancelled"}, "cancelled"},
      {"failed", "", {"task.accepted:queued", "task.stateChanged:preparing", "task.stateChanged:running",
                      "task.completed:failed"}, "failed"},
      {"progress", ",\"receivedBytes\":3", {}, ""},
      {"interrupted", "", {}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string download = "d" + std::to_string(n++);
    ASSERT_TRUE(journal_download_transfer(*facilities.store, *facilities.runtime_events,
                                          event(event_json(c.kind, download, 1, "2026-01-01T00:00:00.000Z", c.extra)))
                    .has_value());
    EXPECT_EQ(take_events(), c.events);
    auto task = facilities.store->load_task(transfer_task_id(download, 1)).value();
    if (c.final_state.empty()) {
      EXPECT_FALSE(task);
      continue;
    }
    ASSERT_TRUE(task);
    EXPECT_EQ(json::enum_name(task->state), c.final_state);
    EXPECT_EQ(task->correlation_id, download);
    EXPECT_EQ(task->created_at, "2026-01-01T00:00:00.000Z");
    if (c.kind == "failed") {
      ASSERT_TRUE(task->error);
      EXPECT_EQ(task->error->code, "telvo.download.failed");
      EXPECT_EQ(task->error->params->at("failureKind").as_text(), "unknown");
    }
  }
}

TEST_F(DownloadRoutesTest, UnchangedProgressAddsNothingAndZeroTotalIsLeftOut) {
  auto& store = *facilities.store;
  auto& queue = *facilities.runtime_events;
  ASSERT_TRUE(journal_download_transfer(store, queue, event(event_json("started", "d", 1, "2026-01-01T00:00:00.000Z",
                                                                       ",\"expectedBytes\":0")))
                  .has_value());
  const auto progress = event(event_json("progress", "d", 1, "2026-01-01T00:00:01.000Z", ",\"receivedBytes\":5"));
  ASSERT_TRUE(journal_download_transfer(store, queue, progress).has_value());
  const auto revision = store.load_task("dl-d-a1").value()->revision;
  ASSERT_TRUE(journal_download_transfer(store, queue, progress).has_value());
  EXPECT_EQ(store.load_task("dl-d-a1").value()->revision, revision);
  const std::string payload = compact_json(transfer_progress_payload(progress));
  EXPECT_EQ(payload,
            "{\"completed\":5,\"messageKey\":\"tasks.download.transfer\",\"params\":{\"operation\":\"download.transfer\","
            "\"downloadId\":\"d\",\"attempt\":1,\"receivedBytes\":5}}");
  // A completion after a cancellation leaves the task cancelled.
  ASSERT_TRUE(journal_download_transfer(store, queue, event(event_json("cancelled", "d", 1, "2026-01-01T00:00:02.000Z")))
                  .has_value());
  ASSERT_TRUE(journal_download_transfer(
                  store, queue, event(event_json("completed", "d", 1, "2026-01-01T00:00:03.000Z", kCompleted)))
                  .has_value());
  EXPECT_EQ(store.load_task("dl-d-a1").value()->state, orchestrator::TaskState::cancelled);
}

TEST_F(DownloadRoutesTest, IngestStoresFoldsDuplicatesAndRejects) {
  const std::vector<std::string> events = {
      event_json("started", "d1", 1, "2026-01-01T00:00:00.000Z"),
      "7",
      event_json("completed", "d1", 1, "2026-01-01T00:00:02.000Z"),  // no storedPath: illegal
      event_json("progress", "d1", 1, "2026-01-01T00:00:01.000Z", ",\"receivedBytes\":4"),
      std::string(event_json("started", "d2", 1, "2026-01-01T00:00:00.000Z")).replace(18, 3, "0.2"),
  };
  const json::Value first = ingest(events);
  ASSERT_EQ(code_of(first), "ok") << compact_json(first);
  const json::Value& value = *first.get("value");
  EXPECT_EQ(value.get("folded")->as_unsigned(), 2u);
  EXPECT_EQ(value.get("duplicates")->as_unsigned(), 0u);
  std::vector<std::string> rejected;
  for (const auto& r : value.get("rejected")->as_array()) {
    rejected.push_back(std::to_string(r.get("index")->as_unsigned()) + " " + r.get("code")->as_string());
  }
  EXPECT_EQ(rejected, (std::vector<std::string>{"1 telvo.download.invalid_event", "2 telvo.download.illegal_sequence",
                                                "4 telvo.download.unsupported_schema"}));
  EXPECT_EQ(facilities.store->load_task("dl-d1-a1").value()->state, orchestrator::TaskState::running);

  // The same batch again: stored events count as duplicates, nothing is stored twice.
  take_events();
  const json::Value second = ingest(events);
  EXPECT_EQ(second.get("value")->get("folded")->as_unsigned(), 0u);
  EXPECT_EQ(second.get("value")->get("duplicates")->as_unsigned(), 2u);
  EXPECT_EQ(second.get("value")->get("rejected")->as_array().size(), 3u);
  EXPECT_EQ(bdl_store::read_download_event_history(*facilities.library, "d1").value().size(), 2u);
  EXPECT_EQ(facilities.store->load_task("dl-d1-a1").value()->state, orchestrator::TaskState::running);
}

// A database that cannot write fails the batch with the store failure (retryable while another
// program holds it), never as a rejection inside a success; the same batch sent again does the rest.
TEST_F(DownloadRoutesTest, ADatabaseThatCannotWriteFailsTheBatchAndTheSameBatchFinishesIt) {
  const std::vector<std::string> events = {event_json("started", "h", 1, "2026-01-01T00:00:00.000Z"),
                                           event_json("failed", "h", 1, "2026-01-01T00:00:01.000Z")};
  const auto refused_as_busy = [](const json::Value& answer) {
    EXPECT_EQ(code_of(answer), "telvo.download.store_failed") << compact_json(answer);
    EXPECT_EQ(error_member(answer, "category"), "internal");
    ASSERT_NE(answer.get("error"), nullptr);
    EXPECT_TRUE(answer.get("error")->get("retryable")->as_bool());
  };
  const auto stored = [&] { return bdl_store::read_download_event_history(*facilities.library, "h").value().size(); };

  std::optional<HeldDatabase> held(std::in_place, dir / "library.db");
  refused_as_busy(ingest(events));
  held.reset();
  EXPECT_EQ(stored(), 0u);

  // The task database held: the first event is stored, its transfer task cannot be journalled.
  held.emplace(dir / "tasks.db");
  refused_as_busy(ingest(events));
  held.reset();
  EXPECT_EQ(stored(), 1u);
  EXPECT_FALSE(facilities.store->load_task("dl-h-a1").value());

  const json::Value again = ingest(events);
  ASSERT_EQ(code_of(again), "ok") << compact_json(again);
  EXPECT_EQ(compact_json(*again.get("value")),
            R"({"contractVersion":"0.1","folded":1,"duplicates":1,"rejected":[]})");
  EXPECT_EQ(stored(), 2u);
  EXPECT_EQ(facilities.store->load_task("dl-h-a1").value()->state, orchestrator::TaskState::failed);
}

TEST_F(DownloadRoutesTest, IngestWithoutEventsAndWithAnotherBatchSchema) {
  const json::Value empty = send(make_download_family, "download.ingest", "{\"schemaVersion\":\"0.1\"}");
  EXPECT_EQ(compact_json(*empty.get("value")), "{\"contractVersion\":\"0.1\",\"folded\":0,\"duplicates\":0,\"rejected\":[]}");
  const json::Value other = send(make_download_family, "download.ingest", "{\"schemaVersion\":\"0.2\",\"events\":[]}");
  EXPECT_EQ(code_of(other), "telvo.download.unsupported_schema");
}

TEST_F(DownloadRoutesTest, RetryDecisions) {
  const std::string t0 = "2026-01-01T00:00:00.000Z", t1 = "2026-01-01T00:00:01.000Z";
  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::string task;
    std::string expected;  // decision or error code
  };
  const std::vector<Case> cases = {
      {"failed in attempt 2", {event_json("started", "a", 1, t0), event_json("failed", "a", 1, t1),
                               event_json("started", "a", 2, "2026-01-01T00:00:02.000Z"),
                               event_json("failed", "a", 2, "2026-01-01T00:00:03.000Z")},
       "dl-a-a2", "retry"},
      {"failed in attempt 3", {event_json("started", "b", 1, t0), event_json("failed", "b", 1, t1),
                               event_json("started", "b", 2, "2026-01-01T00:00:02.000Z"),
                               event_json("failed", "b", 2, "2026-01-01T00:00:03.000Z"),
                               event_json("started", "b", 3, "2026-01-01T00:00:04.000Z"),
                               event_json("failed", "b", 3, "2026-01-01T00:00:05.000Z")},
       "dl-b-a3", "telvo.download.not_retryable"},
      {"resumable interruption", {event_json("started", "c", 1, t0),
                                  std::string(event_json("interrupted", "c", 1, t1)).replace(
                                      event_json("interrupted", "c", 1, t1).find("\"resumable\":false"), 17,
                                      "\"resumable\":true")},
       "dl-c-a1", "resume"},
      {"completed", {event_json("started", "e", 1, t0), event_json("completed", "e", 1, t1, kCompleted)}, "dl-e-a1",
       "telvo.download.not_retryable"},
      {"no such task", {}, "dl-x-a1", "telvo.task.not_found"},
      {"no task id", {}, "", "telvo.task.not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.events.empty()) {
      ASSERT_EQ(ingest(c.events).get("value")->get("rejected")->as_array().size(), 0u);
    }
    const json::Value answer = retry(c.task.empty() ? "{}" : "{\"taskId\":\"" + c.task + "\"}");
    if (c.expected.starts_with("telvo.")) {
      EXPECT_EQ(code_of(answer), c.expected);
      if (c.expected == "telvo.download.not_retryable") {
        EXPECT_EQ(error_member(answer, "category"), "conflict");
      }
      continue;
    }
    ASSERT_EQ(code_of(answer), "ok") << compact_json(answer);
    EXPECT_EQ(answer.get("value")->get("decision")->as_string(), c.expected);
    EXPECT_EQ(answer.get("value")->get("taskId")->as_string(), c.task);
    EXPECT_EQ(answer.get("value")->get("intentSeq")->as_unsigned(), 1u);
  }
  // A task that is no transfer task has no download events behind its correlation id.
  ASSERT_TRUE(
      facilities.store->insert_task_with_accepted_event({"other", "corr-x", "2026-01-01T00:00:00.000Z"}).has_value());
  EXPECT_EQ(code_of(retry("{\"taskId\":\"other\"}")), "telvo.download.not_retryable");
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
  const json::Value stored = ingest({event_json("started", "z", 1, "2026-01-01T00:00:00.000Z"),
          event_json("completed", "z", 1, "2026-01-01T00:00:01.000Z", completion),
          event_json("started", "y", 1, "2026-01-01T00:00:00.000Z"),
          event_json("failed", "y", 1, "2026-01-01T00:00:01.000Z")});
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
