// How the host wires the library's maintenance to library downloads: one copy-writes lock for
// both, the reconcile follow-up of the follow-up threads proving stored copies into the proof map
// that the library views read, the proofs read back when the next host starts, and the journal's
// refusal of the commands whose follow-up starts a task.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "acquisition/records/download_records.hpp"
#include "acquisition/library_downloads/library_download_service.hpp"
#include "acquisition/library_views/library_maintenance.hpp"
#include "acquisition/library_views/library_product_files.hpp"
#include "acquisition/library_views/source_reconciliation.hpp"
#include "acquisition/library_views/removal_commands.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/download_event_rules.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/managed_library_files.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "bdl_store/product_observations.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/sqlite.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/host/host.hpp"
#include "provider_host/protocol/request_frames.hpp"
#include "support/booth_page_samples.hpp"
#include "support/runtime_idle.hpp"
#include "support/temp_dir.hpp"
#include "support/named_methods.hpp"

namespace telvo::provider_host {
namespace library_host_wiring_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


constexpr const char* kAt = "2026-01-01T00:00:00.000Z";

class LibraryHostWiringTest : public ::testing::Test {
 protected:
  HostInputs inputs() {
    HostInputs in;
    in.task_database = dir.path() / "data" / "tasks.db";
    in.bdl_store = library;
    in.warehouse = WarehouseSettings{root};
    return in;
  }
  StartedHost start() {
    auto started = start_host(inputs());
    EXPECT_TRUE(started.has_value());
    return std::move(started).value();
  }
  static void wait_idle(ProviderHost& host) {
    for (int i = 0; i < 2000; ++i) {
      auto active = host.runtimes.acquisition->list_active_runtime_tasks();
      if (active.has_value() && testing::all_tasks_ended(*active)) return;
      std::this_thread::sleep_for(5ms);
    }
    std::string still;
    auto active = host.runtimes.acquisition->list_active_runtime_tasks();
    if (active.has_value()) {
      for (const auto& task : *active) {
        still += task.task_id + ":" + std::string(orchestrator::task_state_name(task.state)) + " ";
      }
    }
    ADD_FAILURE() << "the acquisition runtime did not become idle: " << still;
  }
  static acquisition::ProofMap proofs(ProviderHost& host) {
    return *host.warehouse->maintenance_locks->library_checks.lock_or_fatal();
  }

  // A downloaded library file of booth:1 and an imported copy of the same content elsewhere in
  // the warehouse; returns the imported copy's id.
  std::string downloaded_and_imported_copy() {
    bdl_store::ProductObservation o;
    o.product_id = "booth:1";
    o.native_product_id = "1";
    o.source_url = "https://booth.pm/ja/items/1";
    o.status = bdl_store::ProductStatus::Complete;
    o.title = "Product 1";
    o.content_hash = "sha256:" + std::string(64, 'a');
    o.observed_at = kAt;
    o.processor_version = "catalog-sync/0.1";
    EXPECT_TRUE(bdl_store::record_product_observation(*library, o).has_value());
    EXPECT_TRUE(bdl_store::upsert_product_downloadables(*library, "booth:1", {{42, "L.zip"}}, kAt, std::nullopt,
                                                        std::nullopt)
                    .has_value());
    const std::string content = "library";
    const std::string sha = core::sha256_content_hash(content);
    EXPECT_TRUE(bdl_store::ensure_local_artifact(*library, {sha, 7, std::nullopt, std::nullopt, kAt}).has_value());
    fs::create_directories(root / "whi-00000000000000aa");
    std::ofstream(root / "whi-00000000000000aa" / "L.zip") << content;
    EXPECT_TRUE(bdl_store::bind_new_managed_library_file(*library, {"whi-00000000000000aa", "L.zip", "L.zip",
                                                                     (root / "whi-00000000000000aa/L.zip").string(),
                                                                     sha, "dl-1", kAt, 42})
                    .has_value());
    auto item = bdl_store::insert_warehouse_item(*library, "Imported", "imported_material", kAt);
    EXPECT_TRUE(item.has_value());
    fs::create_directories(root / item->warehouse_item_id);
    std::ofstream(root / item->warehouse_item_id / "L.zip") << content;
    auto copy = bdl_store::insert_artifact_copy(*library, item->warehouse_item_id, sha, "L.zip",
                                                (root / item->warehouse_item_id / "L.zip").string(),
                                                bdl_store::CopyRole::Original, kAt);
    EXPECT_TRUE(copy.has_value());
    return copy ? copy->copy_id : "";
  }

  telvo::testing::TempDir dir;
  fs::path root = dir.path() / "warehouse";
  std::shared_ptr<bdl_store::BdlStore> library =
      bdl_store::open_bdl_store(dir.path() / "data" / "bdl" / "bdl.db").value();
};

TEST_F(LibraryHostWiringTest, DownloadsAndMaintenanceShareOneCopyWritesLock) {
  StartedHost started = start();
  ProviderHost& host = *started.host;
  ASSERT_TRUE(host.warehouse && host.warehouse->maintenance);
  EXPECT_EQ(host.warehouse->maintenance->locks, host.warehouse->maintenance_locks.get());
  EXPECT_EQ(host.warehouse->maintenance_locks->copy_writes.shared(), host.library_downloads->copy_writes);
  // While a download holds it, maintenance cannot take it.
  std::unique_lock<acquisition::CopyWritesLock> held(*host.library_downloads->copy_writes);
  EXPECT_FALSE(host.library_downloads->copy_writes->try_lock_for(10ms));
  held.unlock();
  auto guard = host.warehouse->maintenance_locks->copy_writes.lock();
  EXPECT_TRUE(guard.has_value());
}

TEST_F(LibraryHostWiringTest, ReconcileFollowUpProvesCopiesSeenByViewsAndAfterRestart) {
  const std::string copy_id = downloaded_and_imported_copy();
  {
    StartedHost started = start();
    ProviderHost& host = *started.host;
    EXPECT_TRUE(proofs(host).empty());
    host.acquisition_follow_ups->handle_library_reconcile_sources("sync:run-1");
    wait_idle(host);
    const acquisition::ProofMap map = proofs(host);
    ASSERT_EQ(map.count(copy_id), 1u);
    EXPECT_EQ(map.at(copy_id).outcome, "present");
    // The product's copy set attributes the imported copy by its proved content.
    auto copies = acquisition::product_copy_ids(*library, root, host.warehouse->maintenance_locks->library_checks,
                                                "booth:1");
    ASSERT_TRUE(copies.has_value()) << copies.error();
    EXPECT_EQ(copies->count(copy_id), 1u);
  }
  // After a restart the proofs are read from the task events on first use, not at start.
  StartedHost again = start();
  EXPECT_TRUE(proofs(*again.host).empty());
  ASSERT_TRUE(acquisition::ensure_reconcile_proofs_loaded(*again.host->warehouse->maintenance_locks).has_value());
  const acquisition::ProofMap reloaded = proofs(*again.host);
  ASSERT_EQ(reloaded.count(copy_id), 1u);
  EXPECT_EQ(reloaded.at(copy_id).outcome, "present");
}

// Once a task write whose outcome is unknown has turned the task journal off, every command that
// would start a task answers the journal's refusal, also those whose task is a follow-up: a page
// that begins its legacy run, a finished sync whose copies are due a check, and the observed last
// file of a batch that starts its delivery.
TEST_F(LibraryHostWiringTest, AfterTheJournalIsOffEveryCommandThatStartsATaskAnswersItsRefusal) {
  (void)downloaded_and_imported_copy();  // a sync that succeeds starts a check of these copies
  bdl_store::ProductObservation o;
  o.product_id = "booth:2";
  o.native_product_id = "2";
  o.source_url = "https://booth.pm/ja/items/2";
  o.status = bdl_store::ProductStatus::Complete;
  o.title = "Product 2";
  o.content_hash = "sha256:" + std::string(64, 'b');
  o.observed_at = kAt;
  o.processor_version = "catalog-sync/0.1";
  ASSERT_TRUE(bdl_store::record_product_observation(*library, o).has_value());
  ASSERT_TRUE(
      bdl_store::upsert_product_downloadables(*library, "booth:2", {{43, "P.zip"}}, kAt, std::nullopt, std::nullopt)
          .has_value());
  StartedHost started = start();
  ProviderHost& host = *started.host;
  const auto send = [&](const std::string& method, const std::string& params, const std::string& command_id) {
    json::Object payload;
    payload.insert("contractVersion", json::Value("0.1"));
    payload.insert("requestId", json::Value("r"));
    payload.insert("correlationId", json::Value("corr-1"));
    payload.insert("method", json::Value(method));
    payload.insert("kind", json::Value("command"));
    payload.insert("commandId", json::Value(command_id));
    payload.insert("params", json::parse_json_value_text(params).value());
    auto outcome = dispatch_frame(host, test::request_frame(json::Value(std::move(payload)), *host.routes));
    EXPECT_TRUE(outcome.has_value());
    return outcome.has_value() ? test::outcome_payload(*outcome) : json::Value();
  };
  const auto code_of = [](const json::Value& answer) {
    const json::Value* error = answer.get("error");
    return error == nullptr ? std::string("ok") : error->get("code")->as_string();
  };

  // Before: a sync run with its one page, and a download batch whose file was transferred.
  ASSERT_EQ(code_of(send("catalog.beginLibrarySync",
                         R"({"schemaVersion":"0.3","runId":"catalog-sync-r1","libraryTypes":["bought"]})", "begin")),
            "ok");
  json::Object sync_page;
  sync_page.insert("schemaVersion", json::Value("0.3"));
  sync_page.insert("runId", json::Value("catalog-sync-r1"));
  sync_page.insert("libraryType", json::Value("bought"));
  sync_page.insert("pageNumber", json::Value(1u));
  sync_page.insert("sourceUrl", json::Value("https://accounts.booth.pm/library?page=1"));
  sync_page.insert("html", json::Value(testing::library_html(false)));
  sync_page.insert("fetchedAt", json::Value(kAt));
  const json::Value page_answer =
      send("catalog.ingestLibraryPage", json::to_compact_string(json::Value(sync_page)), "page");
  ASSERT_EQ(code_of(page_answer), "ok") << json::to_compact_string(page_answer);
  const json::Value begun = send(
      "library.beginDownload",
      R"({"schemaVersion":"0.1","batchId":"library-download-journal","productId":"booth:2","downloadableIds":[43]})",
      "download");
  ASSERT_EQ(code_of(begun), "ok") << json::to_compact_string(begun);
  const fs::path stored = dir.path() / "downloads-staging" / "dl-j.part";
  fs::create_directories(stored.parent_path());
  std::ofstream(stored) << "archive";
  for (const auto kind : {bdl_store::DownloadEventKind::Started, bdl_store::DownloadEventKind::Completed}) {
    bdl_store::DownloadEventV01 e;
    e.schema_version = "0.1";
    e.kind = kind;
    e.download_id = "dl-j";
    e.attempt = 1;
    e.source_url = "https://booth.pm/downloadables/43";
    e.occurred_at = kAt;
    if (kind == bdl_store::DownloadEventKind::Completed) {
      e.stored_path = stored.string();
      e.received_bytes = fs::file_size(stored);
      e.suggested_file_name = "P.zip";
    }
    auto appended = bdl_store::validate_download_event_append(*library, e);
    ASSERT_TRUE(appended.has_value()) << bdl_store::format_download_event_error(appended.error());
  }

  // A task write that fails in a way the store cannot tell turns the journal off.
  {
    auto db = core::Connection::open((dir.path() / "data" / "tasks.db").string());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(
        db->exec("CREATE TRIGGER test_refuse_tasks BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'refused'); END")
            .has_value());
    EXPECT_EQ(code_of(send("task.startDemo", "{}", "break-journal")), "telvo.task.journal_write_failed");
    ASSERT_TRUE(db->exec("DROP TRIGGER test_refuse_tasks").has_value());
  }

  struct Case {
    std::string method;
    std::string params;
  };
  json::Object legacy_page;
  legacy_page.insert("schemaVersion", json::Value("0.2"));
  legacy_page.insert("html", json::Value(testing::library_html(false)));
  legacy_page.insert("sourceUrl", json::Value("https://accounts.booth.pm/library"));
  legacy_page.insert("fetchedAt", json::Value(kAt));
  legacy_page.insert("runId", json::Value("catalog-sync-legacy"));
  const Case cases[] = {
      {"catalog.ingestLibraryPage", json::to_compact_string(json::Value(legacy_page))},
      {"catalog.finishLibrarySync", R"({"schemaVersion":"0.3","runId":"catalog-sync-r1","outcome":"completed"})"},
      {"library.observeDownload",
       R"({"schemaVersion":"0.1","batchId":"library-download-journal","downloadableId":43,"outcome":"settled","downloadId":"dl-j"})"},
      {"task.startDemo", "{}"},
  };
  for (const Case& c : cases) {
    const json::Value answer = send(c.method, c.params, "after-" + c.method);
    EXPECT_EQ(code_of(answer), "telvo.task.journal_recovery_required")
        << c.method << ": " << json::to_compact_string(answer);
  }
  wait_idle(host);
}

// A removal is refused while an unfinished download batch works on the same product or copy, and
// accepted once the batches have ended.
TEST_F(LibraryHostWiringTest, RemovalIsRefusedWhileADownloadOfTheSameContentIsBusy) {
  downloaded_and_imported_copy();
  StartedHost started = start();
  ProviderHost& host = *started.host;
  const acquisition::LibraryMaintenanceContext& context = *host.warehouse->maintenance;
  auto call = [&](std::string_view method, const std::string& params) {
    auto value = json::parse_json_value_text(params);
    EXPECT_TRUE(value.has_value()) << params;
    return acquisition::handle_library_removal_request(telvo::test::removal_method(method),
                                                       value ? std::move(*value) : json::Value(), context);
  };

  const std::string target = R"("target":{"kind":"product","id":"booth:1"})";
  auto preview = call("library.removalPreview", R"({"schemaVersion":"0.1",)" + target + "}");
  ASSERT_TRUE(preview.has_value()) << preview.error();
  std::string library_copy;
  std::string copy_ids;
  for (const json::Value& file : preview->get("files")->as_array()) {
    const std::string& id = file.get("copyId")->as_string();
    copy_ids += (copy_ids.empty() ? "\"" : ",\"") + id + "\"";
    if (file.get("entryId")->as_string() == "whi-00000000000000aa") library_copy = id;
  }
  ASSERT_FALSE(library_copy.empty());
  preview = call("library.removalPreview", R"({"schemaVersion":"0.1",)" + target + R"(,"copyIds":[)" + copy_ids + "]}");
  ASSERT_TRUE(preview.has_value()) << preview.error();
  const std::string hash = preview->get("previewHash")->as_string();
  auto remove = [&](const std::string& removal_id) {
    auto answer = call("library.removeFiles", R"({"schemaVersion":"0.1","removalId":")" + removal_id + "\"," +
                                                  target + R"(,"copyIds":[)" + copy_ids + R"(],"previewHash":")" +
                                                  hash + "\"}");
    return answer ? std::string("accepted") : answer.error();
  };

  auto commit = [&](const std::string& id, orchestrator::TaskUpdate update) {
    auto task = host.store->load_task(id);
    ASSERT_TRUE(task.has_value() && task->has_value());
    ASSERT_TRUE(host.store->commit_task_update(id, (*task)->revision, kAt, std::move(update)).has_value());
  };
  struct Batch {
    std::string id;
    std::string product;
    bool holds_library_copy;
  };
  const std::vector<Batch> batches = {
      {"library-download-same-product", "booth:1", false},
      {"library-download-same-copy", "booth:2", true},
  };
  for (const Batch& batch : batches) {
    SCOPED_TRACE(batch.id);
    acquisition::DownloadFile file;
    file.downloadable_id = 42;
    file.file_name = "L.zip";
    if (batch.holds_library_copy) {
      file.phase = acquisition::FilePhase::stored;
      file.copy_id = library_copy;
    }
    const json::Value checkpoint = acquisition::serialize_download_checkpoint(
        {"0.1", "library.download", batch.id, batch.product, {file}, std::nullopt});
    ASSERT_TRUE(host.store->insert_task_with_accepted_event({batch.id, batch.id, kAt}).has_value());
    commit(batch.id, orchestrator::TaskUpdate::StateChanged{checkpoint, orchestrator::TaskState::preparing});
    commit(batch.id, orchestrator::TaskUpdate::StateChanged{checkpoint, orchestrator::TaskState::running});
    EXPECT_EQ(remove("library-removal-" + batch.id), "file_busy");
    orchestrator::TaskUpdate::Completed completed;
    completed.state = orchestrator::TaskState::succeeded;
    completed.result = json::Value(json::Object());
    commit(batch.id, std::move(completed));
  }
  EXPECT_EQ(remove("library-removal-after"), "accepted");
  wait_idle(host);
}

}  // namespace library_host_wiring_test
}  // namespace telvo::provider_host
