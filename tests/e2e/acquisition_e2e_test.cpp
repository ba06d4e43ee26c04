// End to end through frames. The first journey: a library page fills the catalog, the front end
// reports a download's events and sees its transfer task move, the completed download is listed,
// adopted into the warehouse, seen by the warehouse and library views, and its file removed. The
// second: a library download batch delivers a staged file, an import of the same content follows,
// and the reconciliation that proves the imported copy shows in the library list.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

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

std::string download_event(std::string_view kind, std::string_view at, std::string_view extra = "",
                           std::string_view download_id = "dl-one") {
  return std::string(R"({"schemaVersion":"0.1","kind":"download.)") + std::string(kind) + R"(","downloadId":")" +
         std::string(download_id) +
         R"(","attempt":1,"sourceUrl":"https://booth.pm/downloadables/11","resumable":false,)"
         R"("occurredAt":")" + std::string(at) + "\"" + std::string(extra) + "}";
}

const json::Value* value_of(const json::Value& response) { return response.get("value"); }

std::string text_of(const json::Value* value) {
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The library page of booth:101 with its one downloadable 11, ingested into the catalog.
void ingest_library_page(FrameSession& session) {
  const json::Value ingested = session.request(
      "catalog.ingestLibraryPage",
      R"({"schemaVersion":"0.2","html":)" + json_text(kLibraryPage) +
          R"(,"sourceUrl":"https://accounts.booth.pm/library","fetchedAt":"2026-01-01T00:00:00.000Z","libraryType":"bought"})");
  ASSERT_NE(value_of(ingested), nullptr) << json::to_compact_string(ingested);
  EXPECT_EQ(value_of(ingested)->get("upsertedCount")->as_unsigned(), 1u);
}

// The product row of `product_id` in a "library.list" answer, or null.
const json::Value* product_row(const json::Value& listed, std::string_view product_id) {
  const json::Value* value = value_of(listed);
  const json::Value* rows = value != nullptr ? value->get("items") : nullptr;
  if (rows == nullptr || !rows->is_array()) return nullptr;
  for (const json::Value& row : rows->as_array()) {
    const json::Value* product = row.get("product");
    if (text_of(row.get("kind")) == "product" && product != nullptr && text_of(product->get("productId")) == product_id) {
      return &row;
    }
  }
  return nullptr;
}

std::vector<std::string> texts(const json::Value* list) {
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const json::Value& item : list->as_array()) out.push_back(text_of(&item));
  return out;
}

TEST(AcquisitionEndToEnd, LibraryPageDownloadAdoptionViewsAndRemoval) {
  TempDir dir;
  const auto warehouse = dir.path() / "warehouse";
  FrameSession session(dir.path(), warehouse);
  EXPECT_EQ(session.handshake().get("downloadIngest")->as_bool(), true);
  ingest_library_page(session);

  const json::Value list = session.request("catalog.list", R"({"text":"Outfit"})", "query");
  ASSERT_NE(value_of(list), nullptr) << json::to_compact_string(list);
  EXPECT_EQ(value_of(list)->get("operation")->as_string(), "catalog.list");
  EXPECT_EQ(value_of(list)->get("result")->get("total")->as_unsigned(), 1u);
  const json::Value files =
      session.request("catalog.productDownloadables", R"({"productId":"booth:101"})", "query");
  EXPECT_EQ(json::to_compact_string(*value_of(files)->get("result")->get("items")),
            R"([{"downloadableId":11,"fileName":"outfit.zip"}])");

  // The download's events move its transfer task; each change reaches the front end as an event.
  // The front end stages the file beside the warehouse, where adoption takes it from.
  session.take_events();
  const auto stored_file = dir.path() / "downloads-staging" / "outfit.zip";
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
  EXPECT_EQ(text_of(session.await_task("dl-dl-one-a1").get("state")), "succeeded");

  const json::Value completed = session.request("downloads.listCompleted", "{}", "query");
  ASSERT_NE(value_of(completed), nullptr) << json::to_compact_string(completed);
  const auto& rows = value_of(completed)->get("result")->get("downloads")->as_array();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get("downloadId")->as_string(), "dl-one");
  EXPECT_EQ(rows[0].get("receivedBytes")->as_unsigned(), 8u);

  // Adoption copies the staged file into a new warehouse entry of the product.
  const json::Value adoption = session.request("warehouse.importDownloads", R"({"downloadIds":["dl-one"]})");
  ASSERT_NE(value_of(adoption), nullptr) << json::to_compact_string(adoption);
  EXPECT_EQ(text_of(value_of(adoption)->get("operation")), "warehouse.importDownloads");
  const json::Value adopted = session.await_task(text_of(value_of(adoption)->get("taskId")));
  ASSERT_EQ(text_of(adopted.get("state")), "succeeded") << json::to_compact_string(adopted);
  EXPECT_EQ(adopted.get("result")->get("downloadsAdopted")->as_unsigned(), 1u);

  const json::Value entries = session.request("warehouse.listEntries", "{}", "query");
  ASSERT_NE(value_of(entries), nullptr) << json::to_compact_string(entries);
  const auto& cards = value_of(entries)->get("result")->get("entries")->as_array();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(text_of(cards[0].get("kind")), "downloaded_material");
  const std::string entry_id = text_of(cards[0].get("warehouseItemId"));

  const json::Value library = session.request("library.list", R"({"schemaVersion":"0.1"})", "query");
  const json::Value* row = product_row(library, "booth:101");
  ASSERT_NE(row, nullptr) << json::to_compact_string(library);
  const std::vector<std::string> copy_ids = texts(row->get("copyIds"));
  ASSERT_EQ(copy_ids.size(), 1u);

  const json::Value product_files =
      session.request("library.productFiles", R"({"schemaVersion":"0.1","productId":"booth:101"})", "query");
  ASSERT_NE(value_of(product_files), nullptr) << json::to_compact_string(product_files);
  const auto& items = value_of(product_files)->get("items")->as_array();
  ASSERT_EQ(items.size(), 1u);
  const auto& copies = items[0].get("copies")->as_array();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(text_of(copies[0].get("copyId")), copy_ids[0]);
  EXPECT_EQ(text_of(copies[0].get("entryId")), entry_id);
  EXPECT_EQ(text_of(copies[0].get("presence")), "present");
  const auto copy_file = warehouse / entry_id / text_of(copies[0].get("fileName"));
  EXPECT_EQ(read_bytes(copy_file), "12345678");

  // The removal: a preview, then the command with its hash; the task deletes the copy.
  const std::string target =
      R"("target":{"kind":"product","id":"booth:101"},"copyIds":[")" + copy_ids[0] + "\"]";
  const json::Value preview =
      session.request("library.removalPreview", R"({"schemaVersion":"0.1",)" + target + "}", "query");
  ASSERT_NE(value_of(preview), nullptr) << json::to_compact_string(preview);
  EXPECT_EQ(value_of(preview)->get("files")->as_array().size(), 1u);
  const json::Value removal = session.request(
      "library.removeFiles", R"({"schemaVersion":"0.1","removalId":"library-removal-1",)" + target +
                                 R"(,"previewHash":")" + text_of(value_of(preview)->get("previewHash")) + "\"}");
  ASSERT_NE(value_of(removal), nullptr) << json::to_compact_string(removal);
  const json::Value removed = session.await_task(text_of(value_of(removal)->get("taskId")));
  EXPECT_EQ(text_of(removed.get("state")), "succeeded") << json::to_compact_string(removed);
  EXPECT_FALSE(std::filesystem::exists(copy_file));
  const json::Value after =
      session.request("library.productFiles", R"({"schemaVersion":"0.1","productId":"booth:101"})", "query");
  ASSERT_NE(value_of(after), nullptr) << json::to_compact_string(after);
  // The copy's row stays; the library sees its file gone.
  const auto& left = value_of(after)->get("items")->as_array()[0].get("copies")->as_array();
  ASSERT_EQ(left.size(), 1u) << json::to_compact_string(after);
  EXPECT_EQ(text_of(left[0].get("presence")), "missing");

  EXPECT_EQ(session.shutdown(), 0);
}

TEST(AcquisitionEndToEnd, DownloadBatchThenImportOfTheSameContentIsReconciled) {
  TempDir dir;
  const auto warehouse = dir.path() / "warehouse";
  FrameSession session(dir.path(), warehouse);
  session.handshake();
  ingest_library_page(session);

  const std::string batch_id = "library-download-1";
  const json::Value begun = session.request(
      "library.beginDownload",
      R"({"schemaVersion":"0.1","batchId":")" + batch_id + R"(","productId":"booth:101","downloadableIds":[11]})");
  ASSERT_NE(value_of(begun), nullptr) << json::to_compact_string(begun);

  // The front end downloads into the staging folder and reports the transfer, then the outcome.
  const std::string content = "package bytes of outfit";
  const auto staged = dir.path() / "downloads-staging" / "dl-two.part";
  std::filesystem::create_directories(staged.parent_path());
  std::ofstream(staged, std::ios::binary) << content;
  const std::string size = std::to_string(content.size());
  const json::Value ingested = session.request(
      "download.ingest",
      R"({"schemaVersion":"0.1","events":[)" +
          download_event("started", "2026-01-01T00:01:00.000Z", "", "dl-two") + "," +
          download_event("completed", "2026-01-01T00:01:02.000Z",
                         R"(,"receivedBytes":)" + size + R"(,"expectedBytes":)" + size + R"(,"storedPath":)" +
                             json_text(staged.string()) + R"(,"suggestedFileName":"Outfit.unitypackage")",
                         "dl-two") +
          "]}");
  ASSERT_NE(value_of(ingested), nullptr) << json::to_compact_string(ingested);
  const json::Value observed = session.request(
      "library.observeDownload", R"({"schemaVersion":"0.1","batchId":")" + batch_id +
                                     R"(","downloadableId":11,"outcome":"settled","downloadId":"dl-two"})");
  ASSERT_NE(value_of(observed), nullptr) << json::to_compact_string(observed);

  const json::Value batch = session.await_task(batch_id);
  ASSERT_EQ(text_of(batch.get("state")), "succeeded") << json::to_compact_string(batch);
  const json::Value& delivered = batch.get("result")->get("files")->as_array().at(0);
  EXPECT_EQ(text_of(delivered.get("phase")), "stored");
  const std::string download_copy = text_of(delivered.get("copyId"));
  EXPECT_EQ(read_bytes(warehouse / text_of(delivered.get("entryId")) / "Outfit.unitypackage"), content);
  EXPECT_FALSE(std::filesystem::exists(staged));

  // The same content imported from a folder of the user's.
  const auto folder = dir.path() / "my-files";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "outfit-copy.unitypackage", std::ios::binary) << content;
  const json::Value import =
      session.request("warehouse.import", R"({"sourceFolders":[)" + json_text(folder.string()) + "]}");
  ASSERT_NE(value_of(import), nullptr) << json::to_compact_string(import);
  const json::Value imported = session.await_task(text_of(value_of(import)->get("taskId")));
  ASSERT_EQ(text_of(imported.get("state")), "succeeded") << json::to_compact_string(imported);

  // The reconcile task that the import's completion starts proves the imported copy to be the
  // downloaded content: the product row then holds both copies and names the imported entry.
  const json::Value* row = nullptr;
  json::Value library;
  for (int i = 0; i < 500; ++i) {
    library = session.request("library.list", R"({"schemaVersion":"0.1"})", "query");
    row = product_row(library, "booth:101");
    if (row != nullptr && texts(row->get("copyIds")).size() == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(row, nullptr) << json::to_compact_string(library);
  const std::vector<std::string> copy_ids = texts(row->get("copyIds"));
  ASSERT_EQ(copy_ids.size(), 2u) << json::to_compact_string(*row);
  EXPECT_NE(std::find(copy_ids.begin(), copy_ids.end(), download_copy), copy_ids.end());
  const json::Value* local = row->get("localEntries");
  ASSERT_NE(local, nullptr) << json::to_compact_string(*row);
  ASSERT_EQ(local->as_array().size(), 1u);
  EXPECT_NE(text_of(local->as_array()[0].get("entryId")), text_of(delivered.get("entryId")));

  EXPECT_EQ(session.shutdown(), 0);
}

// A library page of a megabyte and more is decoded apart from the other lines and parsed on the
// page lane, yet the library listing and the sync run's task.get written right behind it, in the
// same write, answer from what the page stored: the product it names and the run it ended.
TEST(AcquisitionEndToEnd, QueriesSentBehindALongLibraryPageAnswerFromWhatItStored) {
  TempDir dir;
  FrameSession session(dir.path(), dir.path() / "warehouse");
  session.handshake();
  std::string page = kLibraryPage;
  page.insert(page.find("<div"), "<!--" + std::string(std::size_t{2} << 20, 'x') + "-->");
  const std::string params =
      R"({"schemaVersion":"0.2","html":)" + json_text(page) +
      R"(,"sourceUrl":"https://accounts.booth.pm/library","fetchedAt":"2026-01-01T00:00:00.000Z","libraryType":"bought")"
      R"(,"runId":"catalog-sync-long"})";
  const std::vector<std::string> ids =
      session.send({{"catalog.ingestLibraryPage", params},
                    {"library.list", R"({"schemaVersion":"0.1"})", "query"},
                    {"task.get", R"({"taskId":"catalog-sync-long"})", "query"}});

  const json::Value ingested = session.response_to(ids[0]);
  ASSERT_NE(value_of(ingested), nullptr) << json::to_compact_string(ingested);
  EXPECT_EQ(value_of(ingested)->get("upsertedCount")->as_unsigned(), 1u);
  const json::Value library = session.response_to(ids[1]);
  EXPECT_NE(product_row(library, "booth:101"), nullptr) << json::to_compact_string(library);
  const json::Value run = session.response_to(ids[2]);
  ASSERT_NE(value_of(run), nullptr) << json::to_compact_string(run);
  EXPECT_EQ(text_of(value_of(run)->get("state")), "succeeded") << json::to_compact_string(run);

  EXPECT_EQ(session.shutdown(), 0);
}

}  // namespace
}  // namespace telvo::testing
