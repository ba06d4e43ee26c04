// The batch step and advance on real stores: completion rules, cancellation before delivery, the
// delivery task's file reports and its end, and the batches the step leaves alone.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "acquisition/library_downloads/library_download.hpp"
#include "core/json_write.hpp"
#include "library_download_test_support.hpp"
#include "support/system_limits.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

using orchestrator::TaskState;
using orchestrator::TaskUpdate;

constexpr std::string_view kStaging = "telvo.library.staging_cleanup_failed";

class BatchAdvanceTest : public LibraryDownloadFixture {
 protected:
  void SetUp() override {
    LibraryDownloadFixture::SetUp();
    sink_ = [this](orchestrator::TaskEvent event) { events_.push_back(std::move(event)); };
  }

  // A stand-in delivery task with one progress event per reported file, ended in `end` (or left
  // running).
  void delivery_task(const std::string& id, const std::vector<std::string>& reports, std::optional<TaskState> end) {
    ASSERT_TRUE(tasks_->insert_task_with_accepted_event({id, "library-download-x", "2026-01-01T00:00:00.000Z"}).has_value());
    commit(id, TaskUpdate::StateChanged{json::Value(), TaskState::preparing});
    commit(id, TaskUpdate::StateChanged{json::Value(), TaskState::running});
    for (const std::string& report : reports) progress_text(id, report);
    if (end) finish(id, *end);
  }
  static std::string report(const DownloadFile& f) {
    return R"({"libraryFile":)" + json::to_compact_string(serialize_download_checkpoint_file(f)) + "}";
  }

  TaskEventSink sink_;
  std::vector<orchestrator::TaskEvent> events_;
};

TEST_F(BatchAdvanceTest, CompletionRules) {
  struct Row {
    std::vector<DownloadFile> files;
    bool cancel;
    std::optional<TaskState> final_state;  // none: the batch stays running
  };
  const std::vector<Row> rows = {
      {{file(1, FilePhase::stored), file(2, FilePhase::stored)}, false, TaskState::succeeded},
      {{file(1, FilePhase::stored), file(2, FilePhase::stored, {}, std::string(kStaging))}, false,
       TaskState::succeeded_with_warnings},
      {{file(1, FilePhase::stored), file(2, FilePhase::cancelled)}, false, TaskState::succeeded_with_warnings},
      {{file(1, FilePhase::stored), file(2, FilePhase::unconfirmed)}, false, TaskState::succeeded_with_warnings},
      {{file(1, FilePhase::failed), file(2, FilePhase::unconfirmed)}, false, TaskState::failed},
      {{file(1, FilePhase::cancelled), file(2, FilePhase::cancelled)}, false, TaskState::cancelled},
      {{}, false, TaskState::cancelled},
      {{file(1, FilePhase::stored), file(2, FilePhase::failed)}, true, TaskState::cancelled},
      {{file(1, FilePhase::queued), file(2, FilePhase::downloaded)}, true, std::nullopt},
      {{file(1, FilePhase::failed), file(2, FilePhase::downloaded)}, true, TaskState::cancelled},
      {{file(1, FilePhase::downloading), file(2, FilePhase::stored)}, false, std::nullopt},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string id = "library-download-c" + std::to_string(++n);
    insert_batch(checkpoint(id, row.files));
    if (row.cancel) commit(id, TaskUpdate::CancellationRequested{json::Value()});
    events_.clear();
    ASSERT_TRUE(run_library_download_batch(*service_, id, sink_).has_value()) << id;
    const orchestrator::StoredTask task = load(id);
    if (!row.final_state) {
      EXPECT_EQ(task.state, TaskState::running) << id;
      EXPECT_TRUE(events_.empty()) << id;
      continue;
    }
    EXPECT_EQ(task.state, *row.final_state) << id;
    ASSERT_TRUE(task.result.has_value());
    EXPECT_EQ(task.result->get("state")->as_string(), orchestrator::task_state_name(*row.final_state));
    EXPECT_EQ(task.result->get("revision")->as_unsigned(), task.revision);
    EXPECT_EQ(task.error.has_value(), *row.final_state == TaskState::failed) << id;
    auto cp = read_download_checkpoint(*tasks_, id);
    ASSERT_TRUE(cp.has_value());
    for (const DownloadFile& f : cp->files) EXPECT_FALSE(is_open_phase(f.phase)) << id;
    // The last event is the completion; a further event changes nothing.
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back().kind, orchestrator::TaskEventKind::completed);
    events_.clear();
    ASSERT_TRUE(run_library_download_batch(*service_, id, sink_).has_value());
    EXPECT_TRUE(events_.empty());
  }
}

TEST_F(BatchAdvanceTest, DeliveryReportsAndItsEnd) {
  DownloadFile stored = file(1, FilePhase::stored, "cpy-1");
  stored.artifact_sha256 = "sha256:" + std::string(64, 'b');
  DownloadFile inspecting = file(2, FilePhase::inspecting);
  inspecting.error_code = "telvo.library.previous";
  struct Row {
    std::vector<std::string> reports;
    std::optional<TaskState> delivery_end;
    std::vector<FilePhase> phases;
    std::vector<std::optional<std::string>> errors;
    std::optional<TaskState> batch_end;
  };
  const std::vector<Row> rows = {
      {{report(file(1, FilePhase::inspecting)), report(stored), report(inspecting)},
       TaskState::succeeded_with_warnings,
       {FilePhase::stored, FilePhase::unconfirmed},
       {std::nullopt, "telvo.library.inspection_unconfirmed"},
       TaskState::succeeded_with_warnings},
      {{report(inspecting)}, TaskState::cancelled, {FilePhase::cancelled, FilePhase::cancelled},
       {std::nullopt, std::nullopt}, TaskState::cancelled},
      {{report(file(2, FilePhase::inspecting)), report(file(9, FilePhase::stored))}, TaskState::succeeded,
       {FilePhase::unconfirmed, FilePhase::unconfirmed},
       {"telvo.library.inspection_unconfirmed", "telvo.library.inspection_unconfirmed"}, TaskState::failed},
      {{report(stored)}, std::nullopt, {FilePhase::stored, FilePhase::downloaded}, {std::nullopt, std::nullopt},
       std::nullopt},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string id = "library-download-d" + std::to_string(++n);
    const std::string delivery = "delivery-" + std::to_string(n);
    delivery_task(delivery, row.reports, row.delivery_end);
    DownloadCheckpoint cp = checkpoint(id, {file(1, FilePhase::downloaded), file(2, FilePhase::downloaded)});
    cp.adoption_task_id = delivery;
    insert_batch(cp);
    ASSERT_TRUE(run_library_download_batch(*service_, id, sink_).has_value()) << id;
    auto read = read_download_checkpoint(*tasks_, id);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->files.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(read->files[i].phase, row.phases[i]) << id << " file " << i;
      EXPECT_EQ(read->files[i].error_code, row.errors[i]) << id << " file " << i;
    }
    EXPECT_EQ(read->adoption_task_id, delivery);
    EXPECT_EQ(load(id).state, row.batch_end.value_or(TaskState::running)) << id;
    // A run with nothing new writes nothing.
    events_.clear();
    ASSERT_TRUE(run_library_download_batch(*service_, id, sink_).has_value());
    EXPECT_TRUE(events_.empty()) << id;
  }

  // A report that does not read stops the step; the batch stays as it was.
  delivery_task("delivery-bad", {R"({"libraryFile":{"downloadableId":1}})"}, TaskState::succeeded);
  DownloadCheckpoint bad = checkpoint("library-download-bad", {file(1, FilePhase::downloaded)});
  bad.adoption_task_id = "delivery-bad";
  insert_batch(bad);
  EXPECT_EQ(run_library_download_batch(*service_, "library-download-bad", sink_).error(), "store_failed");
  bad.adoption_task_id = "delivery-missing";
  insert_batch(DownloadCheckpoint{bad.schema_version, bad.operation, "library-download-gone", bad.product_id, bad.files,
                                  "delivery-missing"});
  EXPECT_EQ(run_library_download_batch(*service_, "library-download-gone", sink_).error(), "store_failed");
}

// Steps of one process read only what was journaled since their last read; each one must leave
// the same checkpoint as a step of a fresh process, which reads everything.
TEST_F(BatchAdvanceTest, StepsThatReadOnlyWhatIsNewAgreeWithAFullRead) {
  const std::string id = "library-download-rounds";
  const std::string delivery = "delivery-rounds";
  delivery_task(delivery, {}, std::nullopt);
  DownloadCheckpoint cp = checkpoint(id, {file(1, FilePhase::downloaded), file(2, FilePhase::downloaded)});
  cp.adoption_task_id = delivery;
  insert_batch(cp);
  DownloadFile failed = file(2, FilePhase::failed, {}, "telvo.library.inspection_failed");
  struct Round {
    std::string name;
    std::function<void()> change;
    std::vector<FilePhase> phases;
  };
  const std::vector<Round> rounds = {
      {"nothing new", [] {}, {FilePhase::downloaded, FilePhase::downloaded}},
      {"first report", [&] { progress_text(delivery, report(file(1, FilePhase::inspecting))); },
       {FilePhase::inspecting, FilePhase::downloaded}},
      {"an event without a report", [&] { progress_text(delivery, R"({"operation":"library.replacePrepared"})"); },
       {FilePhase::inspecting, FilePhase::downloaded}},
      {"two reports in one round, the later wins",
       [&] {
         progress_text(delivery, report(file(1, FilePhase::stored, "cpy-1")));
         progress_text(delivery, report(file(2, FilePhase::inspecting)));
       },
       {FilePhase::stored, FilePhase::inspecting}},
      {"a checkpoint written by another writer",
       [&] {
         auto read = read_download_checkpoint(*tasks_, id);
         ASSERT_TRUE(read.has_value());
         read->files[0].error_code = "telvo.library.staging_cleanup_failed";
         commit(id, TaskUpdate::Progress{serialize_download_checkpoint(*read)});
       },
       {FilePhase::stored, FilePhase::inspecting}},
      {"the last report", [&] { progress_text(delivery, report(failed)); }, {FilePhase::stored, FilePhase::failed}},
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.name);
    round.change();
    ASSERT_TRUE(run_library_download_batch(*service_, id, sink_).has_value());
    auto incremental = read_download_checkpoint(*tasks_, id);
    ASSERT_TRUE(incremental.has_value());
    std::vector<FilePhase> phases;
    for (const DownloadFile& f : incremental->files) phases.push_back(f.phase);
    EXPECT_EQ(phases, round.phases);
    // A fresh process reading everything finds nothing to change.
    auto first = service_;
    reopen();
    service_->interrupted_batches.clear();
    events_.clear();
    ASSERT_TRUE(run_library_download_batch(*service_, id, sink_).has_value());
    EXPECT_TRUE(events_.empty());
    service_ = first;
  }
  // The report of the other writer's round was replaced by the delivery's own, as a full read does.
  auto read = read_download_checkpoint(*tasks_, id);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->files[0].error_code.has_value());
  finish(delivery, TaskState::succeeded);
  ASSERT_TRUE(run_library_download_batch(*service_, id, sink_).has_value());
  EXPECT_EQ(load(id).state, TaskState::succeeded_with_warnings);
  // What was read of the finished batch is let go by the next step.
  ASSERT_TRUE(run_library_download_batch(*service_, id, sink_).has_value());
  EXPECT_FALSE(service_->read_memo.checkpoints.contains(id));
  EXPECT_FALSE(service_->read_memo.deliveries.contains(delivery));
}

// A batch that ends, by its advance or by the cancellation hook of an interrupted batch, keeps
// every finished download it did not store where the front end put it (the user's only copy), and
// removes the partial files of the transfers that ended without completing, and nothing else.
TEST_F(BatchAdvanceTest, EndedBatchesKeepFinishedDownloadsAndRemoveOnlyPartialOnes) {
  namespace fs = std::filesystem;
  using Kind = bdl_store::DownloadEventKind;
  const fs::path staging = dir_.path() / "downloads-staging";
  const fs::path outside = dir_.path() / "elsewhere.part";
  capture("booth:1", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  struct Staged {
    std::int64_t id;
    FilePhase phase;
    std::optional<Kind> transfer_end;  // none: the transfer is still under way
    bool link;                         // the stored path is a link to a file outside the staging root
    bool removed;
  };
  const std::vector<Staged> table = {
      {1, FilePhase::cancelled, Kind::Completed, false, false},
      {2, FilePhase::failed, Kind::Completed, false, false},
      {3, FilePhase::unconfirmed, Kind::Completed, false, false},
      {4, FilePhase::stored, Kind::Completed, false, false},  // delivery's to clean up
      {5, FilePhase::cancelled, Kind::Interrupted, false, true},
      {6, FilePhase::failed, Kind::Failed, false, true},
      {7, FilePhase::cancelled, Kind::Cancelled, false, true},
      {8, FilePhase::cancelled, std::nullopt, false, false},  // still the front end's
      {9, FilePhase::cancelled, Kind::Interrupted, true, false},
  };
  telvo::testing::CasesNotRun not_run;
  std::vector<Staged> staged;
  for (const Staged& s : table) {
    const telvo::testing::Plant plants = s.link ? telvo::testing::Plant::link : telvo::testing::Plant::nothing;
    if (not_run.can_run("file " + std::to_string(s.id), plants)) staged.push_back(s);
  }
  std::ofstream(outside) << "outside";
  std::vector<DownloadFile> files;
  for (const Staged& s : staged) {
    const std::string download = "dl-" + std::to_string(s.id);
    const fs::path stored = staging / (download + ".part");
    if (s.link) {
      fs::create_symlink(outside, stored);
    } else {
      std::ofstream(stored) << std::string(4096, 'x');
    }
    download_event(download, s.id, Kind::Started, "2026-01-01T00:00:00.000Z", false, stored.string());
    if (s.transfer_end) {
      download_event(download, s.id, *s.transfer_end, "2026-01-01T00:00:01.000Z", false, stored.string(), 4096,
                     "Pack.zip");
    }
    DownloadFile f = file(s.id, s.phase);
    f.download_id = download;
    files.push_back(f);
  }
  const auto check_files = [&](const std::string& batch) {
    for (const Staged& s : staged) {
      const fs::path stored = staging / ("dl-" + std::to_string(s.id) + ".part");
      EXPECT_EQ(fs::exists(fs::symlink_status(stored)), !s.removed) << batch << " " << s.id;
      if (!s.removed && !s.link) {
        EXPECT_EQ(read_bytes(stored), std::string(4096, 'x')) << batch << " " << s.id;
      }
    }
    EXPECT_TRUE(fs::exists(outside));
  };
  // One batch ends by its advance; the same files in an interrupted batch end by the hook.
  insert_batch(checkpoint("library-download-ends", files));
  ASSERT_TRUE(run_library_download_batch(*service_, "library-download-ends", sink_).has_value());
  EXPECT_EQ(load("library-download-ends").state, TaskState::succeeded_with_warnings);
  check_files("ends");

  for (const Staged& s : staged) {
    if (s.removed) std::ofstream(staging / ("dl-" + std::to_string(s.id) + ".part")) << "again";
  }
  std::vector<DownloadFile> open_files = files;
  for (DownloadFile& f : open_files) {
    if (f.phase != FilePhase::stored) f.phase = FilePhase::downloaded;
  }
  insert_batch(checkpoint("library-download-killed", open_files));
  reopen();
  commit("library-download-killed", TaskUpdate::CancellationRequested{json::Value()});
  ASSERT_TRUE(handle_library_download_command(*service_, "library-download-killed", sink_).has_value());
  EXPECT_EQ(load("library-download-killed").state, TaskState::cancelled);
  check_files("killed");
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(BatchAdvanceTest, StepLeavesOtherTasksAndInterruptedBatchesAlone) {
  insert_batch(checkpoint("library-download-old", {file(1, FilePhase::failed)}));
  reopen();
  events_.clear();
  for (std::string_view id : {"library-download-old", "prod-1", "Library-download-old", "library-download-none"}) {
    auto ran = run_library_download_batch(*service_, id, sink_);
    if (id == "library-download-none") {
      EXPECT_EQ(ran.error(), "batch_not_found");
    } else {
      EXPECT_TRUE(ran.has_value()) << id;
    }
  }
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(load("library-download-old").state, TaskState::running);
}

}  // namespace
}  // namespace telvo::acquisition::test
