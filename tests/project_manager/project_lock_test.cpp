// The project lock file (one byte at 65,536, per open file description) and the
// pending-mutation marker with their destruction rules.
#include <gtest/gtest.h>

#include "project_manager/project_lock.hpp"
#include "project_test_support.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

LockHolder holder(const std::string& instance, std::uint32_t pid = 42) {
  return LockHolder{"provider", "default", pid, instance, "2026-12-14T10:00:00.000Z"};
}

TEST(ProjectLock, SecondAcquisitionInOneProcessIsHeldAndNamesTheHolder) {
  testing::TempDir dir;
  auto first = acquire_project_lock(dir.path(), holder("inst-1", 7));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(read_text(dir / ".telvo/project.lock"),
            "{\n  \"lockVersion\": 1,\n  \"holder\": {\n    \"channel\": \"provider\",\n"
            "    \"profile\": \"default\",\n    \"pid\": 7,\n    \"instanceId\": \"inst-1\",\n"
            "    \"acquiredAt\": \"2026-12-14T10:00:00.000Z\"\n  }\n}");
  auto second = acquire_project_lock(dir.path(), holder("inst-2"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ProjectLockError::Kind::Held);
  EXPECT_EQ(second.error().to_string(), "project mutation lock held by instance inst-1 (pid 7)");

  ASSERT_TRUE(release_project_lock(std::move(first).value()));
  EXPECT_EQ(read_text(dir / ".telvo/project.lock"), "");
  auto third = acquire_project_lock(dir.path(), holder("inst-3"));
  ASSERT_TRUE(third);
}

TEST(ProjectLock, HeldLockWithUnreadableContentNamesNoHolder) {
  for (const char* content : {"not json", R"({"lockVersion":2,"holder":{}})"}) {
    testing::TempDir dir;
    auto first = acquire_project_lock(dir.path(), holder("inst-1"));
    ASSERT_TRUE(first);
    write_text(dir / ".telvo/project.lock", content);
    auto second = acquire_project_lock(dir.path(), holder("inst-2"));
    ASSERT_FALSE(second);
    EXPECT_FALSE(second.error().holder.has_value());
    EXPECT_EQ(second.error().to_string(), "project mutation lock held by another instance");
  }
}

TEST(ProjectLock, StaleContentDoesNotBlockAndDestructionReleases) {
  testing::TempDir dir;
  write_text(dir / ".telvo/project.lock", R"({"lockVersion":1,"holder":{"channel":"provider",)"
                                          R"("profile":"default","pid":1,"instanceId":"dead",)"
                                          R"("acquiredAt":"t"}})");
  {
    auto lock = acquire_project_lock(dir.path(), holder("live"));
    ASSERT_TRUE(lock);
    EXPECT_NE(read_text(dir / ".telvo/project.lock").find("live"), std::string::npos);
  }
  EXPECT_EQ(read_text(dir / ".telvo/project.lock"), "");
  EXPECT_TRUE(acquire_project_lock(dir.path(), holder("again")));
}

TEST(ProjectLock, LockOfAnotherProcessIsSeenAndDiesWithIt) {
  testing::TempDir dir;
  std::optional<test::LockInAnotherProcess> other(std::in_place, dir.path(), dir / "signals", "provider,child,99");
  ASSERT_TRUE(other->held());
  auto refused = acquire_project_lock(dir.path(), holder("parent"));
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().holder);
  EXPECT_EQ(refused.error().holder->instance_id, "child");
  EXPECT_EQ(refused.error().holder->pid, 99u);
  EXPECT_EQ(other->let_go(), 0);  // the lock goes with the process, unreleased
  other.reset();
  EXPECT_TRUE(acquire_project_lock(dir.path(), holder("parent")));
}

// The other process of LockInAnotherProcess: holds the lock until it is let go.
TEST(ProjectLockHolder, DISABLED_HoldsUntilLetGo) {
  const char* root = std::getenv(test::kHeldLockRoot);
  const char* signals = std::getenv(test::kHeldLockSignals);
  const char* named = std::getenv(test::kHeldLockHolder);
  if (root == nullptr || signals == nullptr || named == nullptr) GTEST_SKIP() << "started by the lock tests only";
  std::stringstream fields(named);
  LockHolder held_by;
  std::string pid;
  std::getline(fields, held_by.channel, ',');
  std::getline(fields, held_by.instance_id, ',');
  std::getline(fields, pid, ',');
  held_by.pid = static_cast<std::uint32_t>(std::stoul(pid));
  held_by.acquired_at = "2026-12-14T10:00:00.000Z";
  auto lock = acquire_project_lock(root, held_by);
  std::ofstream(fs::path(signals) / (lock ? "ready" : "failed")) << "";
  ASSERT_TRUE(lock);
  ASSERT_TRUE(test::wait_for_file(fs::path(signals) / "go", fs::path(signals) / "never"));
  std::_Exit(0);  // ends with the lock taken
}

TEST(ProjectLock, LinkAtTheLockFileIsNotFollowed) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  testing::TempDir dir;
  write_text(dir / "victim", "keep");
  fs::create_directories(dir / "p/.telvo");
  fs::create_symlink(dir / "victim", dir / "p/.telvo/project.lock");
  auto lock = acquire_project_lock(dir / "p", holder("x"));
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, ProjectLockError::Kind::Io);
  EXPECT_TRUE(lock.error().to_string().starts_with("project lock io error: "));
  EXPECT_EQ(read_text(dir / "victim"), "keep");
}

TEST(PendingMutationMarker, ReadStates) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    FileState state;
  };
  const char* valid = R"({"markerVersion":1,"mutationKind":"material_intake","holder":)"
                      R"({"channel":"provider","profile":"default","pid":1,"instanceId":"i",)"
                      R"("acquiredAt":"t"}})";
  const Case cases[] = {
      {"none", nullptr, FileState::Absent},
      {"valid", valid, FileState::Present},
      {"version 2", R"({"markerVersion":2,"mutationKind":"k","holder":{"channel":"provider",)"
                    R"("profile":"default","pid":1,"instanceId":"i","acquiredAt":"t"}})",
       FileState::Unreadable},
      {"holder missing a key", R"({"markerVersion":1,"mutationKind":"k","holder":{}})",
       FileState::Unreadable},
      {"not json", "{", FileState::Unreadable},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    if (c.text != nullptr) write_text(dir / ".telvo/pending-mutation.json", c.text);
    auto read = read_pending_mutation_marker(dir.path());
    EXPECT_EQ(read.state, c.state) << c.name;
    if (c.state == FileState::Present) {
      EXPECT_EQ(read.record->mutation_kind, "material_intake");
    }
  }
  testing::TempDir dir;
  fs::create_directories(dir / ".telvo/pending-mutation.json");
  EXPECT_EQ(read_pending_mutation_marker(dir.path()).state, FileState::Unreadable);
}

TEST(PendingMutationMarker, DestructionDeletesOnlyAnUnclearedMarker) {
  testing::TempDir dir;
  const fs::path path = dir / ".telvo/pending-mutation.json";
  {
    auto marker = write_pending_mutation_marker(dir.path(), "material_intake", holder("i"));
    ASSERT_TRUE(marker);
    auto read = read_pending_mutation_marker(dir.path());
    ASSERT_EQ(read.state, FileState::Present);
    EXPECT_EQ(read.record->holder, holder("i"));
  }
  EXPECT_FALSE(fs::exists(path));

  auto marker = write_pending_mutation_marker(dir.path(), "material_intake", holder("i"));
  ASSERT_TRUE(marker);
  ASSERT_TRUE(clear_pending_mutation_marker(std::move(marker).value()));
  write_text(path, "someone else's");  // a cleared marker is never touched again
  EXPECT_EQ(read_text(path), "someone else's");
}

}  // namespace
}  // namespace telvo::project_manager
