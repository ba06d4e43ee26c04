// Batches read back from a real task store: the newest checkpoint, the batch state document, the
// listing, the busy check and the batches an earlier process left active.
#include <gtest/gtest.h>

#include "acquisition/library_downloads/library_download_batches.hpp"
#include "core/json_write.hpp"
#include "library_download_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

using orchestrator::TaskState;

class BatchReadTest : public LibraryDownloadFixture {};

TEST_F(BatchReadTest, CheckpointIsTheNewestLibraryDownloadPayload) {
  const std::string id = "library-download-a";
  EXPECT_EQ(read_download_checkpoint(*tasks_, id).error(), "batch_not_found");
  ASSERT_TRUE(tasks_->insert_task_with_accepted_event({id, id, "2026-01-01T00:00:00.000Z"}).has_value());
  EXPECT_EQ(read_download_checkpoint(*tasks_, id).error(), "batch_not_found");
  progress_text(id, R"({"operation":"library.downloadx"})");
  EXPECT_EQ(read_download_checkpoint(*tasks_, id).error(), "batch_not_found");

  // Array form of a file; the phase as a one-key object.
  progress_text(id, R"({"schemaVersion":"0.1","operation":"library.download","batchId":"library-download-a",)"
                    R"("productId":"booth:1","files":[[7,"a.zip",{"stored":null},null,null,null,null,null,null,false]],)"
                    R"("adoptionTaskId":null})");
  progress_text(id, R"({"unrelated":true})");
  finish(id, TaskState::cancelled);
  auto read = read_download_checkpoint(*tasks_, id);
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->files.size(), 1u);
  EXPECT_EQ(read->files[0].phase, FilePhase::stored);
  EXPECT_EQ(read->files[0].downloadable_id, 7);

  // A newer checkpoint that does not read is a storage fault, never the older one.
  const std::string other = "library-download-b";
  insert_batch(checkpoint(other, {file(1, FilePhase::queued)}));
  for (std::string_view bad : {
           R"({"schemaVersion":"0.1","operation":"library.download","batchId":"library-download-b","productId":"booth:1","files":[],"adoptionTaskId":null,"extra":1})",
           R"({"schemaVersion":"0.1","operation":"library.download","batchId":"library-download-b","productId":"booth:1","files":[[1,"a","queued",null,null,null,null,null,null]],"adoptionTaskId":null})",
           R"({"schemaVersion":"0.1","operation":"library.download","batchId":"library-download-b","productId":"booth:1","files":[{"downloadableId":1,"fileName":"a","phase":4,"replaced":false}],"adoptionTaskId":null})",
       }) {
    progress_text(other, bad);
    EXPECT_EQ(read_download_checkpoint(*tasks_, other).error(), "store_failed") << bad;
  }
}

TEST_F(BatchReadTest, StateDocumentAndRecoveryDisposition) {
  DownloadFile stored = file(11, FilePhase::stored, "cpy-1");
  stored.expected_sha256 = "sha256:" + std::string(64, 'a');
  stored.entry_id = "whi-1";
  insert_batch(checkpoint("library-download-run", {stored, file(12, FilePhase::queued)}));
  auto cp = read_download_checkpoint(*tasks_, "library-download-run");
  ASSERT_TRUE(cp.has_value());
  auto doc = read_download_batch_state(*service_, *cp);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(json::to_compact_string(*doc),
            R"({"schemaVersion":"0.1","batchId":"library-download-run","taskId":"library-download-run",)"
            R"("productId":"booth:1","revision":3,"state":"running","cancellationRequested":false,)"
            R"("recoveryDisposition":"none","files":[)"
            R"({"downloadableId":11,"fileName":"file-11.zip","phase":"stored","downloadId":null,"errorCode":null,)"
            R"("entryId":"whi-1","copyId":"cpy-1","artifactSha256":null,"replaced":false},)"
            R"({"downloadableId":12,"fileName":"file-12.zip","phase":"queued","downloadId":null,"errorCode":null,)"
            R"("entryId":null,"copyId":null,"artifactSha256":null,"replaced":false}]})");

  struct Case {
    std::vector<DownloadFile> files;
    std::string disposition;
  };
  const std::vector<Case> cases = {
      {{file(1, FilePhase::stored), file(2, FilePhase::stored, {}, "telvo.library.staging_cleanup_failed")},
       "inspect_required"},
      {{file(1, FilePhase::unconfirmed, {}, "telvo.library.delivery_unconfirmed")}, "inspect_required"},
      {{file(1, FilePhase::failed, {}, "telvo.library.transfer_failed")}, "none"},
  };
  for (const Case& c : cases) {
    DownloadCheckpoint other = *cp;
    other.files = c.files;
    auto state = read_download_batch_state(*service_, other);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->get("recoveryDisposition")->as_string(), c.disposition);
  }

  DownloadCheckpoint orphan = *cp;
  orphan.batch_id = "library-download-gone";
  EXPECT_EQ(read_download_batch_state(*service_, orphan).error(), "batch_not_found");
}

TEST_F(BatchReadTest, InterruptedBatchesAreThoseActiveAtOpening) {
  insert_batch(checkpoint("library-download-running", {file(1, FilePhase::queued)}));
  insert_batch(checkpoint("library-download-done", {file(2, FilePhase::stored)}));
  finish("library-download-done", TaskState::succeeded);
  ASSERT_TRUE(tasks_->insert_task_with_accepted_event({"Library-download-x", "c", "2026-01-01T00:00:00.000Z"}).has_value());
  ASSERT_TRUE(tasks_->insert_task_with_accepted_event({"other-task", "c", "2026-01-01T00:00:00.000Z"}).has_value());
  reopen();
  EXPECT_EQ(service_->interrupted_batches, (std::set<std::string, std::less<>>{"library-download-running"}));

  // Still interrupted once finished, and the state document says so.
  finish("library-download-running", TaskState::cancelled);
  auto cp = read_download_checkpoint(*tasks_, "library-download-running");
  ASSERT_TRUE(cp.has_value());
  EXPECT_TRUE(service_->is_interrupted("library-download-running"));
  EXPECT_EQ(read_download_batch_state(*service_, *cp)->get("recoveryDisposition")->as_string(), "inspect_required");
}

TEST_F(BatchReadTest, ListingIsNewestFirstAndStopsAtABrokenBatch) {
  insert_batch(checkpoint("library-download-a", {file(1, FilePhase::queued)}), "2026-01-01T00:00:00.000Z");
  insert_batch(checkpoint("library-download-c", {file(2, FilePhase::queued)}), "2026-01-02T00:00:00.000Z");
  insert_batch(checkpoint("library-download-b", {file(3, FilePhase::queued)}), "2026-01-02T00:00:00.000Z");
  finish("library-download-a", TaskState::failed);
  // Tasks of other kinds, among them ids that sort right beside the batch ids.
  for (const char* other : {"catalog-sync-x", "library-download", "library-download.", "library-downloac-x",
                            "Library-download-x", "library-download\x7f"}) {
    ASSERT_TRUE(tasks_->insert_task_with_accepted_event({other, "c", "2026-01-03T00:00:00.000Z"}).has_value()) << other;
  }
  auto listed = list_library_download_batches(*service_);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> ids;
  for (const json::Value& doc : *listed) ids.push_back(doc.get("batchId")->as_string());
  EXPECT_EQ(ids, (std::vector<std::string>{"library-download-c", "library-download-b", "library-download-a"}));

  ASSERT_TRUE(tasks_->insert_task_with_accepted_event({"library-download-z", "c", "2026-01-04T00:00:00.000Z"}).has_value());
  EXPECT_EQ(list_library_download_batches(*service_).error(), "batch_not_found");
}

TEST_F(BatchReadTest, OnlyActiveBatchesHoldFiles) {
  insert_batch(checkpoint("library-download-done", {file(1, FilePhase::stored, "cpy-done")}, "booth:10"));
  finish("library-download-done", TaskState::succeeded);
  insert_batch(checkpoint("library-download-live", {file(2, FilePhase::queued, "cpy-live"), file(3, FilePhase::queued)},
                          "booth:20"));
  struct Case {
    std::vector<std::string> copies;
    std::vector<std::string> products;
    bool held;
  };
  const std::vector<Case> cases = {
      {{}, {"booth:10"}, false},
      {{"cpy-done"}, {}, false},
      {{}, {"booth:20"}, true},
      {{"cpy-live"}, {"booth:99"}, true},
      {{"cpy-liv"}, {"booth:2"}, false},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    auto held = download_batch_holds_files(*service_, c.copies, c.products);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held, c.held) << (c.copies.empty() ? "" : c.copies[0]) << (c.products.empty() ? "" : c.products[0]);
  }
  ASSERT_TRUE(tasks_->insert_task_with_accepted_event({"library-download-empty", "c", "2026-01-04T00:00:00.000Z"}).has_value());
  EXPECT_EQ(download_batch_holds_files(*service_, {}, {"booth:1"}).error(), "batch_not_found");
}

}  // namespace
}  // namespace telvo::acquisition::test
