// The library download requests on real stores: request checks, opening and repeating a batch,
// replacement sources, observations against the download history, and the cancellation hook.
#include <gtest/gtest.h>

#include "acquisition/library_downloads/library_download.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/managed_library_files.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "library_download_test_support.hpp"
#include "support/named_methods.hpp"

namespace telvo::acquisition::test {
namespace {

using bdl_store::DownloadEventKind;
using orchestrator::TaskEventKind;
using orchestrator::TaskState;

constexpr std::string_view kBatch = "library-download-b1";

class DownloadRequestTest : public LibraryDownloadFixture {
 protected:
  void SetUp() override {
    LibraryDownloadFixture::SetUp();
    sink_ = [this](orchestrator::TaskEvent event) { events_.push_back(std::move(event)); };
    capture("booth:1", {1, 2, 3});
  }

  Result<json::Value, LibraryCode> request(std::string_view method, std::string_view params) {
    return handle_library_download_request(*service_, telvo::test::download_method(method),
                                           json::parse_json_value_text(params).value(), sink_);
  }
  std::string outcome(std::string_view method, std::string_view params) {
    auto answer = request(method, params);
    return answer.has_value() ? "ok" : answer.error();
  }
  static std::string begin_params(std::string_view batch, std::string_view ids, std::string_view targets = "[]",
                                  std::string_view product = "booth:1") {
    return R"({"schemaVersion":"0.1","batchId":")" + std::string(batch) + R"(","productId":")" + std::string(product) +
           R"(","downloadableIds":)" + std::string(ids) + R"(,"replacementTargets":)" + std::string(targets) + "}";
  }
  static std::string observe_params(std::int64_t id, std::string_view outcome, std::string_view download_id = "",
                                    std::string_view batch = kBatch) {
    std::string text = R"({"schemaVersion":"0.1","batchId":")" + std::string(batch) +
                       R"(","downloadableId":)" + std::to_string(id) + R"(,"outcome":")" + std::string(outcome) + "\"";
    if (!download_id.empty()) text += R"(,"downloadId":")" + std::string(download_id) + "\"";
    return text + "}";
  }
  json::Value file_view(const json::Value& state, std::size_t index) {
    return state.get("files")->as_array().at(index);
  }
  std::string phase_of(std::int64_t id) {
    auto cp = read_download_checkpoint(*tasks_, std::string(kBatch));
    EXPECT_TRUE(cp.has_value());
    for (const DownloadFile& f : cp->files) {
      if (f.downloadable_id == id) return std::string(json::enum_name(f.phase));
    }
    return "missing";
  }

  TaskEventSink sink_;
  std::vector<orchestrator::TaskEvent> events_;
};

TEST_F(DownloadRequestTest, RequestChecks) {
  std::string two_hundred = "[";
  for (int i = 1; i <= 200; ++i) two_hundred += (i > 1 ? "," : "") + std::to_string(1000 + i);
  const std::string two_hundred_one = two_hundred + ",5000]";
  two_hundred += "]";
  const std::string long_batch = "library-download-" + std::string(101, 'x');
  struct Row {
    std::string method;
    std::string params;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"library.beginDownload", begin_params(kBatch, two_hundred), "file_not_captured"},  // the count passes
      {"library.beginDownload", begin_params(kBatch, "[]"), "invalid_params"},
      {"library.beginDownload", begin_params(kBatch, two_hundred_one), "invalid_params"},
      {"library.beginDownload", begin_params(kBatch, "[0]"), "invalid_params"},
      {"library.beginDownload", begin_params(kBatch, "[-1]"), "invalid_params"},
      {"library.beginDownload", begin_params(kBatch, "[9007199254740992]"), "invalid_params"},
      {"library.beginDownload", begin_params(kBatch, "[9007199254740991]"), "file_not_captured"},
      {"library.beginDownload", begin_params(kBatch, "[1,1]"), "invalid_params"},
      {"library.beginDownload", begin_params(kBatch, "[1]", "[]", "booth:"), "invalid_params"},
      {"library.beginDownload", begin_params(kBatch, "[1]", "[]", "booth:12a"), "invalid_params"},
      {"library.beginDownload", begin_params(kBatch, "[1]", "[]", "BOOTH:1"), "invalid_params"},
      {"library.beginDownload", begin_params(kBatch, "[1]", "[]", "booth:98765"), "file_not_captured"},
      // The one product key rule: no leading zero, at most 20 digits.
      {"library.beginDownload", begin_params(kBatch, "[1]", "[]", "booth:0001"), "invalid_params"},
      {"library.beginDownload", begin_params(kBatch, "[1]", "[]", "booth:" + std::string(21, '1')), "invalid_params"},
      {"library.beginDownload", begin_params(kBatch, "[1]", R"([{"downloadableId":1,"copyId":""}])"), "invalid_params"},
      {"library.beginDownload", begin_params(kBatch, "[1]", R"([{"downloadableId":2,"copyId":"c"}])"),
       "invalid_params"},
      {"library.beginDownload", begin_params(kBatch, "[1]", R"([[1,"c"],[1,"d"]])"), "invalid_params"},
      {"library.beginDownload", begin_params("library-download-", "[1]"), "invalid_params"},
      {"library.beginDownload", begin_params("library-download-a/b", "[1]"), "invalid_params"},
      {"library.beginDownload", begin_params(long_batch, "[1]"), "invalid_params"},
      {"library.beginDownload",
       R"({"schemaVersion":"0.2","batchId":"library-download-x","productId":"booth:1","downloadableIds":[1]})",
       "invalid_params"},
      {"library.beginDownload", "null", "invalid_params"},
      {"library.downloadStatus", R"({"schemaVersion":"0.1","batchId":"library-download-7:1"})", "batch_not_found"},
      {"library.downloadStatus", R"({"schemaVersion":"0.1","batchId":"library-download-7:1","x":1})", "invalid_params"},
      {"library.observeDownload", observe_params(1, "started"), "invalid_params"},
      {"library.observeDownload", observe_params(1, "cancelled", "dl-1"), "invalid_params"},
      {"library.observeDownload", observe_params(1, "settled", std::string(201, 'd')), "invalid_params"},
      {"library.observeDownload", observe_params(1, "settled", std::string(200, 'd')), "batch_not_found"},
      {"library.observeDownload",
       R"({"schemaVersion":"0.1","batchId":"library-download-b1","downloadableId":1,"outcome":"cancelled","downloadId":null})",
       "invalid_params"},
  };
  for (const Row& row : rows) EXPECT_EQ(outcome(row.method, row.params), row.expected) << row.method << " " << row.params;
  EXPECT_TRUE(events_.empty());
  auto rows_after = tasks_->list_all_tasks();
  ASSERT_TRUE(rows_after.has_value());
  EXPECT_TRUE(rows_after->empty());
}

TEST_F(DownloadRequestTest, BeginOpensRepeatsAndGuardsABatch) {
  auto answer = request("library.beginDownload", begin_params(kBatch, "[2,1]"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->get("state")->as_string(), "running");
  EXPECT_EQ(file_view(*answer, 0).get("fileName")->as_string(), "Name 2.zip");
  EXPECT_EQ(file_view(*answer, 1).get("phase")->as_string(), "queued");
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].kind, TaskEventKind::accepted);
  EXPECT_EQ(events_[1].state, TaskState::preparing);
  EXPECT_EQ(events_[2].state, TaskState::running);
  EXPECT_EQ(events_[2].payload.get("operation")->as_string(), "library.download");
  EXPECT_EQ(events_[1].payload, events_[2].payload);

  // The same request answers again and writes nothing; another order or product conflicts.
  auto repeated = request("library.beginDownload", begin_params(kBatch, "[2,1]"));
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(*repeated, *answer);
  EXPECT_EQ(events_.size(), 3u);
  EXPECT_EQ(outcome("library.beginDownload", begin_params(kBatch, "[1,2]")), "batch_conflict");
  EXPECT_EQ(outcome("library.beginDownload", begin_params(kBatch, "[2]")), "batch_conflict");
  EXPECT_EQ(outcome("library.beginDownload", begin_params(kBatch, "[2,1]", R"([[1,"cpy-x"]])")), "batch_conflict");

  // Another batch may not take a downloadable that this active one holds.
  EXPECT_EQ(outcome("library.beginDownload", begin_params("library-download-b2", "[3,1]")), "file_busy");
  EXPECT_EQ(outcome("library.beginDownload", begin_params("library-download-b2", "[3]")), "ok");
  finish(std::string(kBatch), TaskState::cancelled);
  EXPECT_EQ(outcome("library.beginDownload", begin_params("library-download-b3", "[1]")), "ok");

  // A delivery holding `copy writes` makes begin answer busy rather than wait.
  std::unique_lock<CopyWritesLock> held(*service_->copy_writes);
  EXPECT_EQ(outcome("library.beginDownload", begin_params("library-download-b4", "[2]")), "file_busy");
}

TEST_F(DownloadRequestTest, AnActiveRemovalOfTheProductKeepsANewBatchOut) {
  std::vector<std::string> asked;
  LibraryDownloadHooks hooks;
  hooks.removal_plan_touches_batch = [&](std::string_view plan, const std::vector<std::string>&,
                                         std::string_view product) -> Result<bool, LibraryCode> {
    asked.emplace_back(plan);
    if (plan == "broken") return unexpected(LibraryCode("store_failed"));
    return plan.find(product) != std::string_view::npos;
  };
  reopen(hooks);
  auto removal = [&](const std::string& key, const std::string& plan) {
    auto accepted = tasks_->accept_idempotent_command("library.removeFiles", key, plan,
                                                      {"remove-" + key, "c", "2026-01-01T00:00:00.000Z"}, json::Value());
    ASSERT_TRUE(accepted.has_value());
  };
  removal("k1", R"({"product":"booth:9"})");
  removal("k2", R"({"product":"booth:1"})");
  EXPECT_EQ(outcome("library.beginDownload", begin_params(kBatch, "[1]")), "file_busy");
  EXPECT_EQ(asked.size(), 2u);
  finish("remove-k2", TaskState::cancelled);
  removal("k3", "broken");
  EXPECT_EQ(outcome("library.beginDownload", begin_params(kBatch, "[1]")), "store_failed");
  finish("remove-k3", TaskState::cancelled);
  EXPECT_EQ(outcome("library.beginDownload", begin_params(kBatch, "[1]")), "ok");
}

TEST_F(DownloadRequestTest, ReplacementSources) {
  auto item = bdl_store::insert_warehouse_item(*library_, "Item", "imported_material", "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(item.has_value());
  // A copy whose artifact came from a download of `downloadable`.
  auto downloaded_copy = [&](const std::string& name, const std::string& download_id, std::int64_t downloadable) {
    download_event(download_id, downloadable, DownloadEventKind::Started, "2026-01-01T00:00:00.000Z");
    const std::string sha = core::sha256_content_hash(name);
    EXPECT_TRUE(bdl_store::ensure_local_artifact(*library_, {sha, 3, name, download_id, "2026-01-01T00:00:00.000Z"})
                    .has_value());
    auto copy = bdl_store::insert_artifact_copy(*library_, item->warehouse_item_id, sha, name,
                                                (root_ / item->warehouse_item_id / name).string(),
                                                bdl_store::CopyRole::Original, "2026-01-01T00:00:00.000Z");
    EXPECT_TRUE(copy.has_value());
    return copy.has_value() ? *copy : bdl_store::ArtifactCopy{};
  };
  // Downloadable 1 is a managed library file; 2 has two downloaded copies, 3 one.
  const std::string managed_sha = core::sha256_content_hash("managed");
  ASSERT_TRUE(bdl_store::ensure_local_artifact(*library_, {managed_sha, 7, std::nullopt, std::nullopt,
                                                           "2026-01-01T00:00:00.000Z"})
                  .has_value());
  auto managed = bdl_store::bind_new_managed_library_file(
      *library_, {"whi-00000000000000aa", "M.zip", "M.zip", (root_ / "whi-00000000000000aa" / "M.zip").string(),
                  managed_sha, "dl-m", "2026-01-01T00:00:00.000Z", 1});
  ASSERT_TRUE(managed.has_value()) << managed.error().to_string();
  const auto x = downloaded_copy("x.zip", "dl-x", 2);
  const auto y = downloaded_copy("y.zip", "dl-y", 2);
  const auto z = downloaded_copy("z.zip", "dl-z", 3);
  (void)y;
  struct Row {
    std::string ids;
    std::string targets;
    std::string expected;  // the code, or the chosen copy id ("-" for none)
  };
  const std::vector<Row> rows = {
      {"[1]", "[]", managed->copy_id},
      {"[1]", "[[1,\"" + managed->copy_id + "\"]]", managed->copy_id},
      {"[1]", "[[1,\"" + x.copy_id + "\"]]", "replacement_target_conflict"},
      {"[2]", "[]", "replacement_ambiguous"},
      {"[2]", "[[2,\"" + x.copy_id + "\"]]", x.copy_id},
      {"[2]", R"([[2,"cpy-third"]])", "replacement_target_conflict"},
      {"[3]", "[]", z.copy_id},
      {"[3,2]", "[]", "replacement_ambiguous"},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string batch = "library-download-r" + std::to_string(++n);
    auto answer = request("library.beginDownload", begin_params(batch, row.ids, row.targets));
    if (!answer.has_value()) {
      EXPECT_EQ(answer.error(), row.expected) << row.ids << row.targets;
      continue;
    }
    const json::Value view = file_view(*answer, 0);
    EXPECT_EQ(view.get("copyId")->is_string() ? view.get("copyId")->as_string() : "-", row.expected)
        << row.ids << row.targets;
    auto cp = read_download_checkpoint(*tasks_, batch);
    ASSERT_TRUE(cp.has_value());
    EXPECT_TRUE(cp->files[0].expected_sha256.has_value());
    EXPECT_EQ(cp->files[0].entry_id.has_value(), true);
    finish(batch, TaskState::cancelled);
  }
}

TEST_F(DownloadRequestTest, ObservationsFollowTheDownloadHistory) {
  ASSERT_TRUE(request("library.beginDownload", begin_params(kBatch, "[1,2,3]")).has_value());
  // dl-a names downloadable 1 only in its chain and is still running.
  download_event("dl-a", 1, DownloadEventKind::Started, "2026-01-01T00:00:01.000Z", true);
  EXPECT_EQ(outcome("library.observeDownload", observe_params(1, "settled", "dl-a")), "delivery_not_settled");
  EXPECT_EQ(phase_of(1), "queued");
  EXPECT_EQ(outcome("library.observeDownload", observe_params(1, "started", "dl-a")), "ok");
  EXPECT_EQ(phase_of(1), "downloading");
  EXPECT_EQ(outcome("library.observeDownload", observe_params(1, "started", "dl-other")), "delivery_conflict");
  EXPECT_EQ(outcome("library.observeDownload", observe_params(1, "cancelled")), "delivery_not_settled");
  // dl-b names downloadable 3, not 2.
  download_event("dl-b", 3, DownloadEventKind::Started, "2026-01-01T00:00:01.000Z");
  EXPECT_EQ(outcome("library.observeDownload", observe_params(2, "started", "dl-b")), "delivery_not_persisted");
  EXPECT_EQ(outcome("library.observeDownload", observe_params(2, "started", "dl-none")), "delivery_not_persisted");
  EXPECT_EQ(outcome("library.observeDownload", observe_params(9, "unconfirmed")), "file_not_selected");
  download_event("dl-b", 3, DownloadEventKind::Failed, "2026-01-01T00:00:02.000Z");
  EXPECT_EQ(outcome("library.observeDownload", observe_params(3, "settled", "dl-b")), "ok");
  EXPECT_EQ(phase_of(3), "failed");
  EXPECT_EQ(outcome("library.observeDownload", observe_params(2, "initiation_failed")), "ok");
  EXPECT_EQ(phase_of(2), "failed");

  // A final file takes no further observation, even one a downloading file would refuse.
  auto answer = request("library.observeDownload", observe_params(2, "cancelled"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(file_view(*answer, 1).get("errorCode")->as_string(), "telvo.library.initiation_failed");

  // The last open file fails too: the batch completes as failed.
  download_event("dl-a", 1, DownloadEventKind::Cancelled, "2026-01-01T00:00:03.000Z", true);
  answer = request("library.observeDownload", observe_params(1, "settled", "dl-a"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->get("state")->as_string(), "failed");
  const orchestrator::StoredTask task = load(std::string(kBatch));
  EXPECT_EQ(task.state, TaskState::failed);
  ASSERT_TRUE(task.error.has_value());
  EXPECT_EQ(task.error->code, "telvo.library.download_failed");
  ASSERT_TRUE(task.result.has_value());
  EXPECT_EQ(task.result->get("revision")->as_unsigned(), task.revision);
  EXPECT_EQ(task.result->get("state")->as_string(), "failed");
  EXPECT_EQ(outcome("library.observeDownload", observe_params(9, "unconfirmed")), "file_not_selected");
}

TEST_F(DownloadRequestTest, CancelledBatchTurnsTransferDoneIntoCancelled) {
  ASSERT_TRUE(request("library.beginDownload", begin_params(kBatch, "[1,2]")).has_value());
  commit(std::string(kBatch), orchestrator::TaskUpdate::CancellationRequested{json::Value()});
  download_event("dl-a", 1, DownloadEventKind::Started, "2026-01-01T00:00:01.000Z");
  download_event("dl-a", 1, DownloadEventKind::Completed, "2026-01-01T00:00:02.000Z", false, "/nowhere", 0);
  EXPECT_EQ(outcome("library.observeDownload", observe_params(1, "settled", "dl-a")), "ok");
  EXPECT_EQ(phase_of(1), "cancelled");
  EXPECT_EQ(load(std::string(kBatch)).state, TaskState::running);
  EXPECT_EQ(outcome("library.observeDownload", observe_params(2, "unconfirmed")), "ok");
  EXPECT_EQ(load(std::string(kBatch)).state, TaskState::cancelled);
  EXPECT_EQ(outcome("library.observeDownload", observe_params(2, "unconfirmed")), "ok");
}

TEST_F(DownloadRequestTest, InterruptedBatchesAndTheCancellationHook) {
  // Batch a: no delivery task; batch b: one was submitted before the process stopped.
  insert_batch(checkpoint("library-download-a", {file(1, FilePhase::downloading), file(2, FilePhase::stored)}));
  DownloadCheckpoint b = checkpoint("library-download-b", {file(3, FilePhase::queued), file(4, FilePhase::failed)});
  b.adoption_task_id = "delivery-1";
  insert_batch(b);
  insert_batch(checkpoint("library-download-c", {file(5, FilePhase::queued)}));
  reopen();
  insert_batch(checkpoint("library-download-d", {file(6, FilePhase::queued)}));

  EXPECT_EQ(outcome("library.observeDownload", observe_params(1, "unconfirmed", "", "library-download-a")),
            "inspect_required");
  auto status = request("library.downloadStatus", R"({"schemaVersion":"0.1","batchId":"library-download-a"})");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->get("recoveryDisposition")->as_string(), "inspect_required");

  // Without a recorded cancellation the hook does nothing.
  EXPECT_TRUE(handle_library_download_command(*service_, "library-download-a", sink_).has_value());
  EXPECT_EQ(load("library-download-a").state, TaskState::running);

  for (const std::string id : {"library-download-a", "library-download-b", "library-download-d"}) {
    commit(id, orchestrator::TaskUpdate::CancellationRequested{json::Value()});
    EXPECT_TRUE(handle_library_download_command(*service_, id, sink_).has_value()) << id;
  }
  EXPECT_TRUE(handle_library_download_command(*service_, "prod-1", sink_).has_value());

  auto a = read_download_checkpoint(*tasks_, "library-download-a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->files[0].phase, FilePhase::cancelled);
  EXPECT_EQ(a->files[1].phase, FilePhase::stored);
  EXPECT_EQ(load("library-download-a").state, TaskState::cancelled);
  auto bread = read_download_checkpoint(*tasks_, "library-download-b");
  ASSERT_TRUE(bread.has_value());
  EXPECT_EQ(bread->files[0].phase, FilePhase::unconfirmed);
  EXPECT_EQ(bread->files[0].error_code, "telvo.library.inspection_unconfirmed");
  EXPECT_EQ(bread->files[1].phase, FilePhase::failed);
  EXPECT_EQ(load("library-download-b").state, TaskState::cancelled);
  // A batch of this process is finished by its advance, not by the hook.
  EXPECT_EQ(load("library-download-d").state, TaskState::running);
  EXPECT_EQ(load("library-download-c").state, TaskState::running);
}

}  // namespace
}  // namespace telvo::acquisition::test
