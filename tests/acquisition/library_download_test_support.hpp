// A library download service on real stores in a temporary folder, with helpers that write batch
// tasks and checkpoints straight into the task store.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/library_downloads/library_download_batches.hpp"
#include "acquisition/library_downloads/library_download_service.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/download_event_rules.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "bdl_store/product_observations.hpp"
#include "core/json_parse.hpp"
#include "orchestrator/task_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::acquisition::test {

class LibraryDownloadFixture : public ::testing::Test {
 public:
  void SetUp() override {
    tasks_ = orchestrator::test::open_store(dir_.path() / "tasks.db");
    auto library = bdl_store::open_bdl_store(dir_.path() / "bdl.db");
    ASSERT_TRUE(library.has_value()) << library.error().to_string();
    library_ = std::move(library).value();
    root_ = dir_.path() / "warehouse";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(dir_.path() / "downloads-staging");
    reopen();
  }

  // A fresh service over the same stores (as a process start would build it).
  void reopen(LibraryDownloadHooks hooks = {}) {
    LibraryDownloadServiceInputs inputs;
    inputs.tasks = tasks_;
    inputs.library = library_;
    inputs.clock = clock_;
    inputs.library_root = root_;
    inputs.hooks = std::move(hooks);
    auto opened = open_library_download_service(std::move(inputs));
    ASSERT_TRUE(opened.has_value()) << opened.error();
    service_ = std::move(opened).value();
  }

  static DownloadFile file(std::int64_t id, FilePhase phase, std::optional<std::string> copy = {},
                           std::optional<std::string> error = {}) {
    DownloadFile f;
    f.downloadable_id = id;
    f.file_name = "file-" + std::to_string(id) + ".zip";
    f.phase = phase;
    f.copy_id = std::move(copy);
    f.error_code = std::move(error);
    return f;
  }

  static DownloadCheckpoint checkpoint(const std::string& batch, std::vector<DownloadFile> files,
                                       const std::string& product = "booth:1") {
    return DownloadCheckpoint{"0.1", "library.download", batch, product, std::move(files), std::nullopt};
  }

  // Inserts the task and moves it to running with the checkpoint, as beginDownload does.
  void insert_batch(const DownloadCheckpoint& cp, std::string created = "2026-01-01T00:00:00.000Z") {
    ASSERT_TRUE(tasks_->insert_task_with_accepted_event({cp.batch_id, cp.batch_id, created}).has_value());
    commit(cp.batch_id, orchestrator::TaskUpdate::StateChanged{serialize_download_checkpoint(cp),
                                                               orchestrator::TaskState::preparing});
    commit(cp.batch_id, orchestrator::TaskUpdate::StateChanged{serialize_download_checkpoint(cp),
                                                               orchestrator::TaskState::running});
  }

  void commit(const std::string& task_id, orchestrator::TaskUpdate update) {
    auto task = tasks_->load_task(task_id);
    ASSERT_TRUE(task.has_value() && task->has_value());
    auto committed = tasks_->commit_task_update(task_id, (*task)->revision, clock_->now_timestamp(), std::move(update));
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  }

  void progress_text(const std::string& task_id, std::string_view payload) {
    auto value = json::parse_json_value_text(payload);
    ASSERT_TRUE(value.has_value());
    commit(task_id, orchestrator::TaskUpdate::Progress{*value});
  }

  void finish(const std::string& task_id, orchestrator::TaskState state) {
    orchestrator::TaskUpdate::Completed completed;
    completed.state = state;
    completed.result = json::Value(json::Object());
    commit(task_id, std::move(completed));
  }

  orchestrator::StoredTask load(const std::string& task_id) {
    auto task = tasks_->load_task(task_id);
    EXPECT_TRUE(task.has_value() && task->has_value());
    return task.has_value() && task->has_value() ? **task : orchestrator::StoredTask{};
  }

  // The product's downloadables, each with the anchor text "Name {id}.zip".
  void capture(const std::string& product, std::vector<std::int64_t> ids) {
    bdl_store::ProductObservation o;
    o.product_id = product;
    o.native_product_id = product.substr(6);
    o.source_url = "https://booth.pm/ja/items/" + o.native_product_id;
    o.status = bdl_store::ProductStatus::Complete;
    o.title = "Product " + o.native_product_id;
    o.content_hash = "sha256:" + std::string(64, 'a');
    o.observed_at = "2026-01-01T00:00:00.000Z";
    o.processor_version = "catalog-sync/0.1";
    auto recorded = bdl_store::record_product_observation(*library_, o);
    ASSERT_TRUE(recorded.has_value()) << recorded.error().to_string();
    std::vector<bdl_store::DownloadableCapture> captures;
    for (std::int64_t id : ids) captures.push_back({id, "Name " + std::to_string(id) + ".zip"});
    auto done = bdl_store::upsert_product_downloadables(*library_, product, captures, "2026-01-01T00:00:00.000Z",
                                                        std::nullopt, std::nullopt);
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
  }

  // One download event of `download_id` whose source is the downloadable's URL (or, with
  // `in_chain`, another URL with the downloadable's in the chain).
  void download_event(const std::string& download_id, std::int64_t downloadable, bdl_store::DownloadEventKind kind,
                      std::string at, bool in_chain = false, std::optional<std::string> stored = {},
                      std::uint64_t bytes = 0, std::optional<std::string> name = {}) {
    bdl_store::DownloadEventV01 e;
    e.schema_version = "0.1";
    e.kind = kind;
    e.download_id = download_id;
    e.attempt = 1;
    const std::string url = "https://booth.pm/downloadables/" + std::to_string(downloadable);
    e.source_url = in_chain ? "https://cdn.example/x" : url;
    if (in_chain) e.url_chain = std::vector<std::string>{"https://booth.pm/items/1", url};
    e.occurred_at = std::move(at);
    e.stored_path = std::move(stored);
    if (kind == bdl_store::DownloadEventKind::Completed) {
      e.received_bytes = bytes;
      e.suggested_file_name = std::move(name);
    }
    if (kind == bdl_store::DownloadEventKind::Failed) e.failure_kind = bdl_store::DownloadFailureKind{};
    auto appended = bdl_store::validate_download_event_append(*library_, e);
    ASSERT_TRUE(appended.has_value()) << bdl_store::format_download_event_error(appended.error());
  }

  telvo::testing::TempDir dir_;
  std::shared_ptr<telvo::testing::FakeClock> clock_ = std::make_shared<telvo::testing::FakeClock>();
  std::shared_ptr<orchestrator::SqliteTaskStore> tasks_;
  std::shared_ptr<bdl_store::BdlStore> library_;
  std::filesystem::path root_;
  std::shared_ptr<LibraryDownloadService> service_;
};

}  // namespace telvo::acquisition::test
