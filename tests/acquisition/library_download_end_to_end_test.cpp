// One batch from beginDownload to a stored, expanded archive and a completed batch task, through
// the real task runtime with an event pump that runs the batch step for every published event.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "acquisition/library_downloads/library_download.hpp"
#include "core/channel.hpp"
#include "library_download_test_support.hpp"
#include "zip_test_support.hpp"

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
    return handle_library_download_request(*service_, method, json::parse_json_value_text(params).value(), sink);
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

}  // namespace
}  // namespace telvo::acquisition::test
