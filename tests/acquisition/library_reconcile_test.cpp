// The reconcile follow-up: which stored copies are proved, the submission fingerprint, and one
// task per trigger key through the real runtime.
#include <gtest/gtest.h>

#include <thread>

#include "acquisition/library_downloads/library_download_helpers.hpp"
#include "acquisition/library_downloads/library_download_task_ids.hpp"
#include "acquisition/library_views/library_reconcile.hpp"
#include "bdl_store/booth_product_key.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/managed_library_files.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/sha256.hpp"
#include "library_download_test_support.hpp"
#include "support/runtime_idle.hpp"

namespace telvo::acquisition::test {
namespace {

bdl_store::LibraryCopyRow row(std::string copy, std::string item, std::string sha,
                              bdl_store::CopyRole role = bdl_store::CopyRole::Original) {
  bdl_store::LibraryCopyRow r;
  r.copy = bdl_store::PackedCopy(bdl_store::ArtifactCopy{.copy_id = std::move(copy),
                                                        .warehouse_item_id = std::move(item),
                                                        .artifact_sha256 = std::move(sha),
                                                        .role = role});
  return r;
}

TEST(ReconcileSelection, LibraryDigestsPickTheirCopies) {
  auto managed = row("m", "i1", "A");
  managed.managed_downloadable_id = 1;
  auto member = row("am", "i2", "B");
  member.archive_parent_downloadable_id = 2;
  member.archive_member_current = true;
  auto stale = row("stale", "i2", "C");
  stale.archive_parent_downloadable_id = 2;
  auto removed_managed = row("rm", "gone", "E");
  removed_managed.managed_downloadable_id = 3;
  const std::vector<bdl_store::LibraryCopyRow> rows = {
      row("w1", "i9", "A"),
      managed,
      row("g", "i9", "A", bdl_store::CopyRole::GeneratedVpm),
      row("r", "gone", "A"),
      member,
      row("w2", "i9", "B"),
      stale,
      row("w3", "i9", "C"),
      row("w4", "i9", "D"),
      removed_managed,
      row("w5", "i9", "E"),
  };
  const auto selected = select_reconcile_copies(rows, {"gone"});
  std::vector<std::string> ids;
  for (const auto& r : selected) ids.emplace_back(r.copy.copy_id());
  EXPECT_EQ(ids, (std::vector<std::string>{"w1", "w2"}));
  EXPECT_EQ(reconcile_fingerprint(selected), R"([["w1","A"],["w2","B"]])");
  EXPECT_EQ(reconcile_fingerprint({}), "[]");
}

std::vector<std::string> selected_ids(const std::vector<bdl_store::LibraryCopyRow>& rows) {
  std::vector<std::string> ids;
  for (const auto& r : select_reconcile_copies(rows, {})) ids.emplace_back(r.copy.copy_id());
  return ids;
}

TEST(ReconcileSelection, EveryUnmanagedOriginalHoldingManagedContent) {
  auto managed = row("A", "i1", "d1");
  managed.managed_downloadable_id = 10;
  auto generated = row("G", "i1", "d5", bdl_store::CopyRole::GeneratedVpm);
  generated.managed_downloadable_id = 8;  // not an original: its digest picks nothing
  EXPECT_EQ(selected_ids({managed, row("B", "i2", "d1"), row("C", "i2", "d2"),
                          row("D", "i2", "d1", bdl_store::CopyRole::GeneratedVpm), row("B2", "i3", "d1"), generated,
                          row("U5", "i3", "d5")}),
            (std::vector<std::string>{"B", "B2"}));
}

TEST(ReconcileSelection, ArchiveMembersCountOnlyWhileCurrentAndAreNeverChosen) {
  auto member = [](std::string copy, std::string sha, std::int64_t parent, bool current) {
    auto r = row(std::move(copy), "i1", std::move(sha));
    r.archive_parent_downloadable_id = parent;
    r.archive_member_current = current;
    return r;
  };
  EXPECT_EQ(selected_ids({member("M1", "d3", 7, true), member("M2", "d4", 7, false), row("U3", "i2", "d3"),
                          row("U4", "i2", "d4"), member("M3", "d3", 9, true)}),
            (std::vector<std::string>{"U3"}));
}

TEST(ReconcileFingerprint, CompactPairsWithEscapedTexts) {
  EXPECT_EQ(reconcile_fingerprint({row("c-1", "i1", "sha256:ab"), row("c\"2", "i1", "sha256:cd")}),
            R"([["c-1","sha256:ab"],["c\"2","sha256:cd"]])");
}

TEST_F(LibraryDownloadFixture, ReconcileSubmitsOneTaskPerKey) {
  auto runtime = orchestrator::open_task_runtime(tasks_, clock_, std::make_shared<core::SequentialTaskIdGenerator>());
  ASSERT_TRUE(runtime.has_value());
  std::vector<std::string> proved;
  std::mutex proved_mutex;
  LibraryDownloadHooks hooks;
  hooks.make_reconcile_task_body = [&](std::vector<bdl_store::LibraryCopyRow> copies, std::string) {
    std::lock_guard<std::mutex> lock(proved_mutex);
    for (const auto& r : copies) proved.emplace_back(r.copy.copy_id());
    return orchestrator::TaskBody([](const orchestrator::TaskHandle&) -> orchestrator::TaskBodyOutcome {
      return std::optional<json::Value>(json::Value(json::Object()));
    });
  };
  reopen(hooks);
  service_->runtime = *runtime;

  // No library file yet: nothing to prove, no mark left.
  auto nothing = submit_library_reconcile(*service_, "sync:catalog-sync-1");
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(*nothing, std::nullopt);

  capture("booth:1", {42});
  const std::string sha = core::sha256_content_hash("library");
  ASSERT_TRUE(bdl_store::ensure_local_artifact(*library_, {sha, 7, std::nullopt, std::nullopt, "2026-01-01T00:00:00.000Z"})
                  .has_value());
  ASSERT_TRUE(bdl_store::bind_new_managed_library_file(*library_, {"whi-00000000000000aa", "L.zip", "L.zip",
                                                                    (root_ / "whi-00000000000000aa/L.zip").string(), sha,
                                                                    "dl-1", "2026-01-01T00:00:00.000Z", 42})
                  .has_value());
  auto item = bdl_store::insert_warehouse_item(*library_, "Copy", "imported_material", "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(item.has_value());
  auto copy = bdl_store::insert_artifact_copy(*library_, item->warehouse_item_id, sha, "L.zip",
                                              (root_ / item->warehouse_item_id / "L.zip").string(),
                                              bdl_store::CopyRole::Original, "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(copy.has_value());

  auto first = submit_library_reconcile(*service_, "sync:catalog-sync-1");
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->has_value());
  auto second = submit_library_reconcile(*service_, "sync:catalog-sync-1");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  const orchestrator::StoredTask task = load(**first);
  EXPECT_EQ(task.correlation_id, "library-reconcile:sync:catalog-sync-1");
  // The task's worker must be done before the test (and the process) ends.
  for (int i = 0; i < 1000; ++i) {
    auto active = (*runtime)->list_active_runtime_tasks();
    if (active.has_value() && testing::all_tasks_ended(*active)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard<std::mutex> lock(proved_mutex);
  EXPECT_EQ(proved, (std::vector<std::string>{copy->copy_id}));
}

TEST(LibraryDownloadHelpers, BatchTasksAreTheActiveRowsWithTheBatchPrefix) {
  using orchestrator::TaskState;
  const auto row = [](std::string id, TaskState state) {
    orchestrator::StoredTask task;
    task.task_id = std::move(id);
    task.state = state;
    return task;
  };
  const std::vector<orchestrator::StoredTask> rows = {
      row("library-download-a", TaskState::running), row("library-download-b", TaskState::succeeded),
      row("library-download-c", TaskState::paused),  row("library-downloadx", TaskState::queued),
      row("prod-1", TaskState::running),              row("library-download-", TaskState::queued)};
  std::set<std::string, std::less<>> ids = {"kept"};
  find_library_download_tasks(rows, ids);
  EXPECT_EQ(ids, (std::set<std::string, std::less<>>{"kept", "library-download-", "library-download-a",
                                                     "library-download-c"}));
}

TEST(LibraryDownloadHelpers, ProductKeysAndNameLists) {
  struct KeyRow {
    std::string text;
    bool key;
  };
  for (const KeyRow& r : std::vector<KeyRow>{{"booth:1", true},
                                             {"booth:" + std::string(20, '9'), true},
                                             {"booth:" + std::string(21, '9'), false},
                                             {"booth:", false},
                                             {"booth:0123", false},
                                             {"booth:+1", false},
                                             {"booth: 1", false},
                                             {"Booth:1", false}}) {
    EXPECT_EQ(bdl_store::is_booth_product_key(r.text), r.key) << r.text;
  }
  auto list = [](std::vector<json::Value> values) { return json::Array(std::move(values)); };
  EXPECT_TRUE(valid_product_key_list(list({json::Value("booth:1"), json::Value("booth:2")})));
  EXPECT_FALSE(valid_product_key_list(list({})));
  EXPECT_FALSE(valid_product_key_list(list({json::Value("booth:1"), json::Value("booth:1")})));
  EXPECT_FALSE(valid_product_key_list(list({json::Value(std::uint64_t{1})})));
  std::vector<json::Value> many;
  for (int i = 1; i <= 501; ++i) many.emplace_back("booth:" + std::to_string(i));
  EXPECT_FALSE(valid_product_key_list(list(many)));
  many.pop_back();
  EXPECT_TRUE(valid_product_key_list(list(many)));

  const std::vector<std::string> a = {"x", "y"};
  const std::vector<std::string> b = {"z"};
  const std::vector<std::string> none;
  EXPECT_FALSE(any_name_unlisted(none, none, none));
  EXPECT_TRUE(any_name_unlisted(a, none, none));
  EXPECT_TRUE(any_name_unlisted(none, b, a));
  EXPECT_FALSE(any_name_unlisted(a, b, std::vector<std::string>{"z", "y", "x"}));
  EXPECT_TRUE(any_name_unlisted(a, b, std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(any_name_unlisted(std::vector<std::string>{"X"}, none, a));  // exact texts
  const std::vector<std::vector<std::string>> groups = {{"q"}, {"z", "w"}};
  EXPECT_FALSE(any_name_outside_lists(a, b, std::vector<std::string>{"x", "y"}, groups));
  const std::vector<std::vector<std::string>> y_and_z = {{"y", "z"}};
  EXPECT_FALSE(any_name_outside_lists(a, b, std::vector<std::string>{"x"}, y_and_z));
  EXPECT_TRUE(any_name_outside_lists(a, b, std::vector<std::string>{"x"}, groups));
  EXPECT_FALSE(any_name_outside_lists(none, none, none, y_and_z));

}

}  // namespace
}  // namespace telvo::acquisition::test
