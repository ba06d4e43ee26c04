// A removal left active by an earlier process: listed as unconfirmed, resolved by inspection.
// The earlier process is a first runtime whose task is held; a second runtime opened over the
// same task database stands for the restarted process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "acquisition/library_views/removal_commands.hpp"
#include "acquisition/library_views/removal_planning.hpp"
#include "acquisition/recipe_drafts/recipe_drafts.hpp"
#include "acquisition/recipe_drafts/stored_recipe_sources.hpp"
#include "bdl_store/library_evidence.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "support/fake_clock.hpp"
#include "zip_test_support.hpp"
#include "support/named_methods.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

json::Value parse_params(const std::string& text) {
  auto value = json::parse_json_value_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

class RemovalRecoveryTest : public ArchiveStoreFixture {
 protected:
  // The earlier runtime cannot record its task's end (the restarted process finished it), so the
  // task stays listed there with a failed journal; wait until its body has returned and the
  // runtime has given up on it.
  void TearDown() override {
    release_ = true;
    if (!earlier_runtime_) return;
    for (int i = 0; i < 500; ++i) {
      auto active = earlier_runtime_->list_active_runtime_tasks();
      if (body_returned_ && active && (active->empty() || active->front().persistence_failed)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the earlier runtime's task did not end";
  }

  // Submits the removal of `copy` through the earlier runtime with a body held until teardown.
  void leave_removal_active(const bdl_store::ArtifactCopy& copy) {
    auto tasks = orchestrator::open_task_store(dir_ / "tasks.db");
    ASSERT_TRUE(tasks.has_value());
    earlier_tasks_ = *tasks;
    auto runtime = orchestrator::open_task_runtime(earlier_tasks_, clock_, ids_);
    ASSERT_TRUE(runtime.has_value());
    earlier_runtime_ = *runtime;

    auto rows = bdl_store::list_library_copies(*store_);
    ASSERT_TRUE(rows.has_value());
    RemovalPlan plan;
    plan.request = RemoveRequest{"0.1", kRemovalId, {"entry", item_id_}, {copy.copy_id}, "sha256:00"};
    for (const auto& row : *rows) {
      if (row.copy.copy_id() != copy.copy_id) continue;
      plan.files.push_back(PlannedFile{std::string(row.copy.copy_id()), std::string(row.copy.warehouse_item_id()),
                                       std::string(row.copy.relative_path()), "original", std::string(row.copy.artifact_sha256()),
                                       row.size_bytes, "present", false, std::string(row.copy.stored_path()), {},
                                       {std::string(row.copy.copy_id())}});
    }
    orchestrator::TaskSpec spec;
    spec.body = [this](const orchestrator::TaskHandle&) -> orchestrator::TaskBodyOutcome {
      while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      body_returned_ = true;
      return std::optional<json::Value>();
    };
    auto receipt = earlier_runtime_->submit_task_idempotent(
        std::move(spec), orchestrator::IdempotencyRequest{std::string(kRemoveFilesCommandKind), kRemovalId,
                                                          write_removal_plan_json(plan)});
    ASSERT_TRUE(receipt.has_value());
    for (int i = 0; i < 500; ++i) {
      auto task = earlier_tasks_->load_task(receipt->task_id);
      if (task && *task && (*task)->state == orchestrator::TaskState::running) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The restarted process.
    auto reopened = orchestrator::open_task_store(dir_ / "tasks.db");
    ASSERT_TRUE(reopened.has_value());
    auto restarted = orchestrator::open_task_runtime(*reopened, clock_, ids_);
    ASSERT_TRUE(restarted.has_value());
    context_.warehouse_root = root_;
    context_.task_store = *reopened;
    context_.task_runtime = *restarted;
    context_.library = store_;
    context_.locks = &locks_;
    context_.references.drafts = std::make_shared<StoredDraftDocumentSource>(new_recipe_draft_store(dir_ / "drafts", clock_));
  }

  Result<json::Value, std::string> call(std::string_view method, const std::string& params) {
    return handle_library_removal_request(telvo::test::removal_method(method), parse_params(params), context_);
  }

  static constexpr const char* kRemovalId = "library-removal-r1";
  std::shared_ptr<telvo::testing::FakeClock> clock_ = std::make_shared<telvo::testing::FakeClock>();
  std::shared_ptr<telvo::testing::FakeTaskIdGenerator> ids_ =
      std::make_shared<telvo::testing::FakeTaskIdGenerator>();
  std::shared_ptr<orchestrator::SqliteTaskStore> earlier_tasks_;
  std::shared_ptr<orchestrator::TaskRuntime> earlier_runtime_;
  std::atomic<bool> release_{false};
  std::atomic<bool> body_returned_{false};
  LibraryMaintenanceLocks locks_;
  LibraryMaintenanceContext context_;
};

TEST_F(RemovalRecoveryTest, UnconfirmedRemovalIsListedAndResolvedAfterRestart) {
  write_bytes(item_dir_ / "a.zip", "alpha");
  const auto a = record_copy("a.zip");
  leave_removal_active(a);
  const std::string target = R"({"schemaVersion":"0.1","target":{"kind":"entry","id":")" + item_id_ + "\"}}";

  auto pending = call("library.pendingRemovals", target);
  ASSERT_TRUE(pending.has_value()) << pending.error();
  const json::Array& items = pending->get("items")->as_array();
  ASSERT_EQ(items.size(), 1u) << json::to_compact_string(*pending);
  const json::Value& status = items[0];
  EXPECT_EQ(status.get("state")->as_string(), "unconfirmed");
  EXPECT_EQ(status.get("recoveryDisposition")->as_string(), "inspect_required");
  EXPECT_EQ(status.get("removalId")->as_string(), kRemovalId);
  const std::uint64_t revision = status.get("revision")->as_unsigned();

  const std::string resolve_at = R"({"schemaVersion":"0.1","removalId":")" + std::string(kRemovalId) +
                                 R"(","observedRevision":)";
  auto stale = call("library.resolveRemoval", resolve_at + std::to_string(revision + 1) + "}");
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), "removal_conflict");

  auto resolved = call("library.resolveRemoval", resolve_at + std::to_string(revision) + "}");
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_TRUE(resolved->get("inspectionResolved")->as_bool());
  EXPECT_EQ(resolved->get("recoveryDisposition")->as_string(), "none");
  const json::Array& files = resolved->get("files")->as_array();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].get("phase")->as_string(), "kept");  // still on disk with its content
  EXPECT_TRUE(fs::exists(item_dir_ / "a.zip"));

  // Resolved once: nothing pending, and resolving again answers the same status.
  pending = call("library.pendingRemovals", target);
  ASSERT_TRUE(pending.has_value());
  EXPECT_TRUE(pending->get("items")->as_array().empty());
  auto again = call("library.resolveRemoval", resolve_at + std::to_string(revision) + "}");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(json::to_compact_string(*again), json::to_compact_string(*resolved));
}

}  // namespace
}  // namespace telvo::acquisition::test
