// The mutation guard on a real task store: the rows of its failure table, recovery take-over,
// the leftover marker and the order of giving back.
#include <gtest/gtest.h>

#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "project_manager/mutation_guard.hpp"
#include "project_manager/project_identity.hpp"
#include "project_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
using orchestrator::ProjectIdentity;
using test::read_text;
using test::write_text;

const char* kMarker = R"({"markerVersion":1,"mutationKind":"material_intake","holder":)"
                      R"({"channel":"provider","profile":"default","pid":1,"instanceId":"dead",)"
                      R"("acquiredAt":"t"}})";

std::string param(const core::AppErrorV1& e, const std::string& key) {
  if (!e.params) return "<no params>";
  auto it = e.params->find(key);
  return it == e.params->end() ? "<absent>" : it->second.as_text();
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    auto store = orchestrator::open_task_store(dir_ / "tasks.db");
    ASSERT_TRUE(store) << store.error().to_string();
    store_ = *store;
    identity_ = *ProjectIdentity::parse(*project_path_digest(root_));
    for (const char* task : {"task-0", "task-1", "task-2", "task-9"}) {
      ASSERT_TRUE(store_->insert_task_with_accepted_event(
          {task, std::string("corr-") + task, "2026-12-14T09:00:00.000Z"}));
    }
  }

  GuardRequest request(std::string task = "task-1") {
    GuardRequest r;
    r.task_store = store_;
    r.project_root = root_;
    r.provider_instance_id = "inst-a";
    r.task_id = std::move(task);
    r.correlation_id = "corr-1";
    r.clock = &clock_;
    return r;
  }

  std::optional<orchestrator::ProjectMutationLease> lease() {
    auto row = store_->load_project_lease(*identity_);
    EXPECT_TRUE(row);
    return row ? *row : std::nullopt;
  }

  // A lease of a dead instance, marked for recovery at the next start.
  std::uint64_t stale_lease() {
    auto taken = store_->acquire_project_lease(*identity_, "inst-dead", "task-0", "t0");
    EXPECT_TRUE(taken);
    EXPECT_EQ(*store_->mark_foreign_leases_for_recovery("inst-a", "t1"), 1u);
    return taken->generation;
  }

  testing::TempDir dir_;
  fs::path root_ = dir_ / "project";
  std::shared_ptr<orchestrator::SqliteTaskStore> store_;
  std::optional<ProjectIdentity> identity_;
  testing::FakeClock clock_{"2026-12-14T10:00:00.000Z"};
};

ProjectInspector answering(std::string fingerprint) {
  return [fingerprint](const ProjectInspectRequest& r) -> Result<std::string, core::AppErrorV1> {
    EXPECT_EQ(r.id, "task-1-project-inspect");
    return fingerprint;
  };
}

TEST_F(GuardTest, AcquireAndReleaseLeaveNothingBehind) {
  auto guard = acquire_project_mutation_guard(request());
  ASSERT_TRUE(guard) << core::write_app_error_v1_json(guard.error());
  EXPECT_EQ(guard->lease_generation, 1u);
  EXPECT_FALSE(guard->inspection);
  auto marker = read_pending_mutation_marker(root_);
  ASSERT_EQ(marker.state, FileState::Present);
  EXPECT_EQ(marker.record->holder.channel, "provider");
  EXPECT_EQ(marker.record->holder.instance_id, "inst-a");
  EXPECT_EQ(marker.record->holder.pid, static_cast<std::uint32_t>(::getpid()));

  release_project_mutation_guard(std::move(guard).value());
  EXPECT_FALSE(fs::exists(root_ / ".telvo/pending-mutation.json"));
  EXPECT_EQ(read_text(root_ / ".telvo/project.lock"), "");
  EXPECT_FALSE(lease());

  auto again = acquire_project_mutation_guard(request());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->lease_generation, 2u);
}

TEST_F(GuardTest, RefusalsGiveBackWhatWasTaken) {
  // A path that does not exist.
  auto missing = request();
  missing.project_root = dir_ / "nowhere";
  auto invalid = acquire_project_mutation_guard(missing);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, "telvo.project.identity_invalid");
  EXPECT_FALSE(invalid.error().recoverable);
  EXPECT_EQ(invalid.error().correlation_id, "corr-1");
  EXPECT_TRUE(param(invalid.error(), "detail").starts_with("project path could not be resolved: "));

  // Another task holds the lease: refused before any file is touched.
  ASSERT_TRUE(store_->acquire_project_lease(*identity_, "inst-b", "task-9", "t"));
  auto held = acquire_project_mutation_guard(request());
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code, "telvo.project.lease_unavailable");
  EXPECT_EQ(held.error().category, core::ErrorCategory::unavailable);
  EXPECT_TRUE(held.error().recoverable);
  EXPECT_EQ(param(held.error(), "holder"), "inst-b");
  EXPECT_FALSE(fs::exists(root_ / ".telvo"));
}

TEST_F(GuardTest, LeftoverMarkerNeedsAnInspection) {
  for (const char* content : {kMarker, "{broken"}) {
    test::write_text(root_ / ".telvo/pending-mutation.json", content);
    auto refused = acquire_project_mutation_guard(request());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "telvo.project.inspect_required");
    EXPECT_EQ(param(refused.error(), "finding"),
              content == kMarker ? "material_intake" : "unreadable");
    EXPECT_FALSE(lease());
    EXPECT_EQ(read_text(root_ / ".telvo/project.lock"), "");
    EXPECT_EQ(read_text(root_ / ".telvo/pending-mutation.json"), content);
  }
}

TEST_F(GuardTest, RecoveryLeaseWithoutInspectorStaysMarked) {
  stale_lease();
  auto refused = acquire_project_mutation_guard(request());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "telvo.project.inspect_required");
  EXPECT_FALSE(refused.error().params);
  ASSERT_TRUE(lease());
  EXPECT_TRUE(lease()->recovery_required);
  EXPECT_EQ(lease()->owner_instance_id, "inst-dead");
}

TEST_F(GuardTest, RecoveryLeaseIsTakenOverAfterInspection) {
  const std::uint64_t stale = stale_lease();
  test::write_text(root_ / ".telvo/pending-mutation.json", kMarker);
  auto r = request();
  r.recovery_inspector = answering("sha256:fp");
  auto guard = acquire_project_mutation_guard(r);
  ASSERT_TRUE(guard) << core::write_app_error_v1_json(guard.error());
  ASSERT_TRUE(guard->inspection);
  EXPECT_EQ(guard->inspection->lease_generation, stale);
  EXPECT_EQ(guard->inspection->project_fingerprint, "sha256:fp");
  EXPECT_TRUE(guard->inspection->inspection_id.starts_with("pins-"));
  EXPECT_EQ(guard->inspection->inspection_id.size(), 5u + 16u);
  EXPECT_EQ(guard->lease_generation, stale + 1);

  auto row = lease();
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->recovery_required);
  EXPECT_EQ(row->owner_instance_id, "inst-a");
  EXPECT_EQ(row->inspection_id, guard->inspection->inspection_id);

  int superseded = 0;
  for (const auto& e : fs::directory_iterator(root_ / ".telvo")) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("pending-mutation.json.superseded-")) {
      ++superseded;
      EXPECT_EQ(read_text(e.path()), kMarker);
    }
  }
  EXPECT_EQ(superseded, 1);
  EXPECT_EQ(read_pending_mutation_marker(root_).record->holder.instance_id, "inst-a");
  release_project_mutation_guard(std::move(guard).value());
  EXPECT_FALSE(lease());
}

TEST_F(GuardTest, RecoveryOnAFreeLease) {
  auto failing = request();
  failing.recovery = true;
  failing.recovery_inspector = [](const ProjectInspectRequest&) -> Result<std::string, core::AppErrorV1> {
    return unexpected(core::new_app_error("telvo.x.y", core::ErrorCategory::internal, "errors.x.y", "c"));
  };
  auto refused = acquire_project_mutation_guard(failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "telvo.project.inspect_failed");
  EXPECT_NE(param(refused.error(), "detail").find("telvo.x.y"), std::string::npos);
  EXPECT_FALSE(lease());

  auto fine = request();
  fine.recovery = true;
  fine.recovery_inspector = answering("fp");
  test::write_text(root_ / ".telvo/pending-mutation.json", "{broken");
  auto guard = acquire_project_mutation_guard(fine);
  ASSERT_TRUE(guard);
  ASSERT_TRUE(guard->inspection);
  EXPECT_EQ(guard->inspection->lease_generation, guard->lease_generation);
}

TEST_F(GuardTest, LockHeldByAnotherProcess) {
  test::LockInAnotherProcess other(root_, dir_ / "signals", "project-ops,other,5");
  ASSERT_TRUE(other.held());
  auto refused = acquire_project_mutation_guard(request());
  EXPECT_EQ(other.let_go(), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "telvo.project.lock_held");
  EXPECT_EQ(param(refused.error(), "holder"), "other");
  EXPECT_FALSE(lease());
}

TEST_F(GuardTest, InspectionIdDependsOnTheTime) {
  auto inspector = std::optional<ProjectInspector>(answering("fp"));
  ProjectInspectRequest req{"task-1-project-inspect", root_};
  auto a = inspect_project_under_lease(inspector, "sha256:x", req, 3, "c", clock_);
  clock_.advance(std::chrono::milliseconds(1));
  auto b = inspect_project_under_lease(inspector, "sha256:x", req, 3, "c", clock_);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->inspection_id, b->inspection_id);
  EXPECT_EQ(a->observed_at, "2026-12-14T10:00:00.000Z");
}

TEST_F(GuardTest, DestroyedGuardKeepsTheLeaseOnly) {
  {
    auto guard = acquire_project_mutation_guard(request());
    ASSERT_TRUE(guard);
  }
  EXPECT_FALSE(fs::exists(root_ / ".telvo/pending-mutation.json"));
  EXPECT_EQ(read_text(root_ / ".telvo/project.lock"), "");
  EXPECT_TRUE(lease());
}

}  // namespace
}  // namespace telvo::project_manager
