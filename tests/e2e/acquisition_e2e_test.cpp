// End to end through frames: a library page fills the catalog, the front end reports a download's
// events and sees its transfer task move, and the completed download is listed.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "frame_session.hpp"
#include "support/temp_dir.hpp"

namespace telvo::testing {
namespace {

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

const std::string kLibraryPage =
    "<html><body><div class='market-items'><div class='border-b'><a href='https://booth.pm/ja/items/101'>Outfit</a>"
    "<a href='https://shop-a.booth.pm/'>Shop A</a></div><div class='row'><div class='text-14'>outfit.zip</div><div>"
    "<a class='js-download-button' data-href='https://booth.pm/downloadables/11'>DL</a></div></div></div>"
    "</body></html>";

std::string download_event(std::string_view kind, std::string_view at, std::string_view extra = "") {
  return std::string(R"({"schemaVersion":"0.1","kind":"download.)") + std::string(kind) +
         R"(","downloadId":"dl-one","attempt":1,"sourceUrl":"https://booth.pm/downloadables/11","resumable":false,)"
         R"("occurredAt":")" + std::string(at) + "\"" + std::string(extra) + "}";
}

const json::Value* value_of(const json::Value& response) { return response.get("value"); }

TEST(AcquisitionEndToEnd, LibraryPageCatalogDownloadEventsAndCompletedList) {
  TempDir dir;
  FrameSession session(dir.path(), dir.path() / "warehouse");
  EXPECT_EQ(session.handshake().get("downloadIngest")->as_bool(), true);

  // A library page fills the catalog.
  const json::Value ingested = session.request(
      "catalog.ingestLibraryPage",
      R"({"schemaVersion":"0.2","html":)" + json_text(kLibraryPage) +
          R"(,"sourceUrl":"https://accounts.booth.pm/library","fetchedAt":"2026-01-01T00:00:00.000Z","libraryType":"bought"})");
  ASSERT_NE(value_of(ingested), nullptr) << json::to_compact_string(ingested);
  EXPECT_EQ(value_of(ingested)->get("upsertedCount")->as_unsigned(), 1u);

  const json::Value list = session.request("catalog.list", R"({"text":"Outfit"})", "query");
  ASSERT_NE(value_of(list), nullptr) << json::to_compact_string(list);
  EXPECT_EQ(value_of(list)->get("operation")->as_string(), "catalog.list");
  EXPECT_EQ(value_of(list)->get("result")->get("total")->as_unsigned(), 1u);
  const json::Value files =
      session.request("catalog.productDownloadables", R"({"productId":"booth:101"})", "query");
  EXPECT_EQ(json::to_compact_string(*value_of(files)->get("result")->get("items")),
            R"([{"downloadableId":11,"fileName":"outfit.zip"}])");

  // The download's events move its transfer task; each change reaches the front end as an event.
  session.take_events();
  const auto stored_file = dir.path() / "downloads" / "outfit.zip";
  std::filesystem::create_directories(stored_file.parent_path());
  std::ofstream(stored_file, std::ios::binary) << "12345678";
  const json::Value batch = session.request(
      "download.ingest",
      R"({"schemaVersion":"0.1","events":[)" + download_event("started", "2026-01-01T00:01:00.000Z", R"(,"expectedBytes":8)") +
          "," + download_event("progress", "2026-01-01T00:01:01.000Z", R"(,"receivedBytes":4,"expectedBytes":8)") + "," +
          download_event("completed", "2026-01-01T00:01:02.000Z",
                         R"(,"receivedBytes":8,"expectedBytes":8,"storedPath":)" + json_text(stored_file.string()) +
                             R"(,"suggestedFileName":"outfit.zip")") +
          "]}");
  ASSERT_NE(value_of(batch), nullptr) << json::to_compact_string(batch);
  EXPECT_EQ(json::to_compact_string(*value_of(batch)),
            R"({"contractVersion":"0.1","folded":3,"duplicates":0,"rejected":[]})");
  // The events are written after the response at the latest with the next frames.
  while (session.wait_for_event(std::chrono::milliseconds(500))) {
  }
  std::vector<std::string> seen;
  for (const auto& event : session.take_events()) {
    if (event.get("taskId") != nullptr && event.get("taskId")->as_string() == "dl-dl-one-a1") {
      seen.push_back(task_event_text(event));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"task.accepted:queued", "task.stateChanged:preparing",
                                            "task.stateChanged:running", "task.progressed:running",
                                            "task.progressed:running", "task.progressed:running",
                                            "task.completed:succeeded"}));

  const json::Value task = session.request("task.get", R"({"taskId":"dl-dl-one-a1"})", "query");
  EXPECT_NE(json::to_compact_string(task).find("succeeded"), std::string::npos) << json::to_compact_string(task);

  const json::Value completed = session.request("downloads.listCompleted", "{}", "query");
  ASSERT_NE(value_of(completed), nullptr) << json::to_compact_string(completed);
  const auto& rows = value_of(completed)->get("result")->get("downloads")->as_array();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get("downloadId")->as_string(), "dl-one");
  EXPECT_EQ(rows[0].get("receivedBytes")->as_unsigned(), 8u);

  EXPECT_EQ(session.shutdown(), 0);
}

}  // namespace
}  // namespace telvo::testing
