// One batch from beginDownload to a stored, expanded archive and a completed batch task, through
// the real task runtime with an event pump that runs the batch step for every published event; and
// batches cancelled during their delivery, live or after a killed process, which keep the front
// end's finished download where it was.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "acquisition/library_downloads/library_download.hpp"
#include "acquisition/warehouse/leftover_recovery.hpp"
#include "acquisition/warehouse/replacement_records.hpp"
#include "core/json_write.hpp"
#include "core/channel.hpp"
#include "library_download_test_support.hpp"
#include "zip_test_support.hpp"
#include "support/named_methods.hpp"

namespace telvo::acquisition::test {
namespace {

using orchestrator::TaskState;

TEST_F(LibraryDownloadFixture, BatchFromBeginToAnExpandedLibraryFile) {
  auto runtime = orchestrator::open_task_runtime(tasks_, clock_, std::make_shared<core::SequentialTaskIdGenerator>());
  ASSERT_TRUE(runtime.has_value());
  service_->runtime = *runtime;
  capture("booth:1", {42});

  std::mutex sink_mutex;
  std::vector<orchestrator::TaskEvent> sunk;
  const TaskEventSink sink = [&](orchestrator::TaskEvent event) {
    std::lock_guard<std::mutex> lock(sink_mutex);
    sunk.push_back(std::move(event));
  };
  auto subscription = (*runtime)->subscribe_task_events();
  ASSERT_TRUE(subscription.has_value());
  std::atomic<bool> stop{false};
  std::thread pump([&, rx = std::move(subscription).value()]() mutable {
    while (!stop.load()) {
      auto event = rx.recv_timeout(std::chrono::milliseconds(20));
      if (!event.has_value()) continue;
      const std::string correlation = event->correlation_id;
      sink(std::move(event).value());
      (void)run_library_download_batch(*service_, correlation, sink);
    }
  });

  const std::string batch = "library-download-e2e";
  auto request = [&](std::string_view method, const std::string& params) {
    return handle_library_download_request(*service_, telvo::test::download_method(method),
                                           json::parse_json_value_text(params).value(), sink);
  };
  auto begun = request("library.beginDownload",
                       R"({"schemaVersion":"0.1","batchId":"library-download-e2e","productId":"booth:1","downloadableIds":[42]})");
  ASSERT_TRUE(begun.has_value()) << begun.error();

  const std::filesystem::path stored = dir_.path() / "downloads-staging" / "dl-1.part";
  write_zip(stored, {{"Avatar/model.unitypackage", "unity bytes"}, {"readme.txt", "hello"}});
  const std::string archive = read_bytes(stored);
  download_event("dl-1", 42, bdl_store::DownloadEventKind::Started, "2026-01-01T00:00:00.000Z");
  download_event("dl-1", 42, bdl_store::DownloadEventKind::Completed, "2026-01-01T00:00:01.000Z", false,
                 stored.string(), std::filesystem::file_size(stored), "Pack.ZIP");
  auto observed = request("library.observeDownload",
                          R"({"schemaVersion":"0.1","batchId":"library-download-e2e","downloadableId":42,"outcome":"settled","downloadId":"dl-1"})");
  ASSERT_TRUE(observed.has_value()) << observed.error();

  orchestrator::StoredTask task;
  for (int i = 0; i < 1000; ++i) {
    task = load(batch);
    if (orchestrator::is_terminal_state(task.state)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  pump.join();

  ASSERT_EQ(task.state, TaskState::succeeded);
  ASSERT_TRUE(task.result.has_value());
  const json::Value& view = task.result->get("files")->as_array().at(0);
  EXPECT_EQ(view.get("phase")->as_string(), "stored");
  EXPECT_TRUE(view.get("errorCode")->is_null());
  EXPECT_FALSE(view.get("replaced")->as_bool());
  const std::string entry = view.get("entryId")->as_string();
  const std::string copy = view.get("copyId")->as_string();
  EXPECT_EQ(read_bytes(root_ / entry / "Pack.ZIP"), archive);
  EXPECT_FALSE(std::filesystem::exists(stored));
  EXPECT_EQ(read_bytes(root_ / entry / "expanded" / copy / "readme.txt"), "hello");

  auto checkpoint = read_download_checkpoint(*tasks_, batch);
  ASSERT_TRUE(checkpoint.has_value());
  ASSERT_TRUE(checkpoint->adoption_task_id.has_value());
  const orchestrator::StoredTask delivery = load(*checkpoint->adoption_task_id);
  EXPECT_EQ(delivery.state, TaskState::succeeded);
  EXPECT_EQ(delivery.correlation_id, batch);
  // The front end saw the checkpoint as a progress event right before the completion.
  std::lock_guard<std::mutex> lock(sink_mutex);
  std::vector<const orchestrator::TaskEvent*> batch_events;
  for (const auto& event : sunk) {
    if (event.task_id == batch) batch_events.push_back(&event);
  }
  ASSERT_GE(batch_events.size(), 2u);
  EXPECT_EQ(batch_events.back()->kind, orchestrator::TaskEventKind::completed);
  EXPECT_EQ(batch_events[batch_events.size() - 2]->kind, orchestrator::TaskEventKind::progressed);
}

// ---- Cancelled during delivery ----

namespace fs = std::filesystem;
using Kind = bdl_store::DownloadEventKind;

// Files whose name starts with ".telvo-" anywhere below `root`: the provider's staging names (the
// records of replacements under way are none).
std::vector<std::string> staging_names_below(const fs::path& root) {
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == replacement_records_folder(root)) {
      it.disable_recursion_pending();
    } else if (it->path().filename().string().starts_with(".telvo-")) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

class CancelledDelivery : public LibraryDownloadFixture {
 protected:
  void SetUp() override {
    LibraryDownloadFixture::SetUp();
    capture("booth:1", {42, 43});
    // 42 finished: the front end's only copy. 43 was cancelled half-way and left its partial file.
    finished_ = std::string(300 * 1024, '\0');
    for (std::size_t i = 0; i < finished_.size(); ++i) finished_[i] = static_cast<char>(i * 31 % 251);
    std::ofstream(staged(), std::ios::binary) << finished_;
    std::ofstream(partial(), std::ios::binary) << std::string(1000, 'p');
    download_event("dl-42", 42, Kind::Started, "2026-01-01T00:00:00.000Z", false, staged().string());
    download_event("dl-42", 42, Kind::Completed, "2026-01-01T00:00:01.000Z", false, staged().string(),
                   finished_.size(), "Pack.bin");
    download_event("dl-43", 43, Kind::Started, "2026-01-01T00:00:00.000Z", false, partial().string());
    download_event("dl-43", 43, Kind::Cancelled, "2026-01-01T00:00:02.000Z", false, partial().string());
  }
  fs::path staged() const { return dir_.path() / "downloads-staging" / "Pack.bin"; }
  fs::path partial() const { return dir_.path() / "downloads-staging" / "Other.bin.part"; }

  // The front end's finished download is where it was, byte for byte; the partial file and every
  // staging name of the provider are gone.
  void expect_only_the_finished_download_left() {
    EXPECT_EQ(read_bytes(staged()), finished_);
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_EQ(staging_names_below(root_), std::vector<std::string>{});
  }

  // Each file's phase, with its error code when `codes`.
  std::vector<std::string> phases(const std::string& batch, bool codes = true) {
    auto checkpoint = read_download_checkpoint(*tasks_, batch);
    EXPECT_TRUE(checkpoint.has_value());
    std::vector<std::string> out;
    if (!checkpoint.has_value()) return out;
    for (const DownloadFile& f : checkpoint->files) {
      out.push_back(std::string(json::enum_name(f.phase)) + (codes && f.error_code ? " " + *f.error_code : ""));
    }
    return out;
  }

  std::string finished_;
};

// The batch is cancelled while its delivery task waits for the copy-writes lock; the delivery
// then stops at its cancellation check and the batch ends cancelled.
TEST_F(CancelledDelivery, CancelledDuringDeliveryKeepsTheFinishedDownload) {
  auto runtime = orchestrator::open_task_runtime(tasks_, clock_, std::make_shared<core::SequentialTaskIdGenerator>());
  ASSERT_TRUE(runtime.has_value());
  service_->runtime = *runtime;
  const TaskEventSink sink = [](orchestrator::TaskEvent) {};
  auto subscription = (*runtime)->subscribe_task_events();
  ASSERT_TRUE(subscription.has_value());
  std::atomic<bool> stop{false};
  std::thread pump([&, rx = std::move(subscription).value()]() mutable {
    while (!stop.load()) {
      auto event = rx.recv_timeout(std::chrono::milliseconds(20));
      if (event.has_value()) (void)run_library_download_batch(*service_, event->correlation_id, sink);
    }
  });
  const auto request = [&](std::string_view method, const std::string& params) {
    return handle_library_download_request(*service_, telvo::test::download_method(method),
                                           json::parse_json_value_text(params).value(), sink);
  };
  const std::string batch = "library-download-live";
  ASSERT_TRUE(request("library.beginDownload", R"({"schemaVersion":"0.1","batchId":")" + batch +
                                                   R"(","productId":"booth:1","downloadableIds":[42,43]})")
                  .has_value());
  ASSERT_TRUE(request("library.observeDownload", R"({"schemaVersion":"0.1","batchId":")" + batch +
                                                     R"(","downloadableId":43,"outcome":"settled","downloadId":"dl-43"})")
                  .has_value());
  std::unique_lock<CopyWritesLock> held(*service_->copy_writes);
  ASSERT_TRUE(request("library.observeDownload", R"({"schemaVersion":"0.1","batchId":")" + batch +
                                                     R"(","downloadableId":42,"outcome":"settled","downloadId":"dl-42"})")
                  .has_value());
  std::optional<std::string> delivery;
  for (int i = 0; i < 1000 && !delivery; ++i) {
    auto checkpoint = read_download_checkpoint(*tasks_, batch);
    if (checkpoint.has_value() && checkpoint->adoption_task_id &&
        load(*checkpoint->adoption_task_id).state == orchestrator::TaskState::running) {
      delivery = checkpoint->adoption_task_id;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_TRUE(delivery.has_value());

  commit(batch, orchestrator::TaskUpdate::CancellationRequested{json::Value()});
  ASSERT_TRUE(handle_library_download_command(*service_, batch, sink).has_value());
  held.unlock();
  orchestrator::StoredTask task;
  for (int i = 0; i < 1000; ++i) {
    task = load(batch);
    if (orchestrator::is_terminal_state(task.state)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  pump.join();

  EXPECT_EQ(task.state, orchestrator::TaskState::cancelled);
  // Stopped before or inside its delivery, as the worker met the cancellation.
  EXPECT_EQ(phases(batch, false), (std::vector<std::string>{"cancelled", "cancelled"}));
  expect_only_the_finished_download_left();
}

// The process was killed while the delivery copied the download into the library: the next start
// finds the batch and its delivery task left active and the delivery's staging file beside the
// warehouse items. Start-up removes that file; cancelling the batch then ends it with its open
// file unconfirmed.
TEST_F(CancelledDelivery, KilledDuringDeliveryThenCancelledKeepsTheFinishedDownload) {
  const std::string batch = "library-download-killed";
  DownloadFile delivered = file(42, FilePhase::downloaded);
  delivered.download_id = "dl-42";
  DownloadFile cancelled = file(43, FilePhase::cancelled);
  cancelled.download_id = "dl-43";
  DownloadCheckpoint left = checkpoint(batch, {delivered, cancelled});
  left.adoption_task_id = "task-delivery";
  insert_batch(left);
  ASSERT_TRUE(tasks_->insert_task_with_accepted_event({"task-delivery", batch, "2026-01-01T00:00:00.000Z"}).has_value());
  commit("task-delivery", orchestrator::TaskUpdate::StateChanged{json::Value(), orchestrator::TaskState::preparing});
  commit("task-delivery", orchestrator::TaskUpdate::StateChanged{json::Value(), orchestrator::TaskState::running});
  DownloadFile inspecting = delivered;
  inspecting.phase = FilePhase::inspecting;
  progress_text("task-delivery",
                R"({"libraryFile":)" + json::to_compact_string(serialize_download_checkpoint_file(inspecting)) + "}");
  const fs::path entry = root_ / "whi-0000000000000001";
  fs::create_directories(entry);
  std::ofstream(entry / (".telvo-new-" + batch + "-42"), std::ios::binary) << finished_.substr(0, 4096);

  // The next start.
  recover_interrupted_replacements(*library_, root_);
  reopen();
  commit(batch, orchestrator::TaskUpdate::CancellationRequested{json::Value()});
  ASSERT_TRUE(handle_library_download_command(*service_, batch, [](orchestrator::TaskEvent) {}).has_value());

  EXPECT_EQ(load(batch).state, orchestrator::TaskState::cancelled);
  EXPECT_EQ(phases(batch), (std::vector<std::string>{"unconfirmed telvo.library.inspection_unconfirmed", "cancelled"}));
  expect_only_the_finished_download_left();
}

}  // namespace
}  // namespace telvo::acquisition::test
