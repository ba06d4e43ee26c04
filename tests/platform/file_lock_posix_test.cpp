#include "platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "support/temp_dir.hpp"

extern char** environ;

namespace telvo::platform {
namespace {

TEST(ExclusiveFileLockTest, SecondAcquisitionIsBusyUntilTheFirstIsReleased) {
  testing::TempDir dir;
  auto path = dir / "tasks.db.provider.lock";
  {
    auto first = ExclusiveFileLock::acquire(path);
    ASSERT_TRUE(first.has_value()) << first.error().os.message;
    auto second = ExclusiveFileLock::acquire(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, FileLockError::Kind::Busy);
  }
  auto again = ExclusiveFileLock::acquire(path);
  EXPECT_TRUE(again.has_value());
}

TEST(ExclusiveFileLockTest, MovedLockStaysHeld) {
  testing::TempDir dir;
  auto path = dir / "lock";
  auto first = ExclusiveFileLock::acquire(path);
  ASSERT_TRUE(first.has_value());
  ExclusiveFileLock moved = std::move(first).value();
  EXPECT_FALSE(ExclusiveFileLock::acquire(path).has_value());
}

TEST(ExclusiveFileLockTest, MissingFolderIsAnIoError) {
  testing::TempDir dir;
  auto result = ExclusiveFileLock::acquire(dir / "missing" / "lock");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, FileLockError::Kind::Io);
  EXPECT_FALSE(result.error().os.message.empty());
}

// A folder in the lock file's place is refused as no regular file, with its path, whether or not
// the lock may be created and whether or not links are followed.
TEST(ExclusiveFileLockTest, AFolderIsNotARegularFile) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "lock");
  for (LockCreate create : {LockCreate::Yes, LockCreate::No}) {
    for (core::LinkPolicy links : {core::LinkPolicy::Follow, core::LinkPolicy::Refuse}) {
      auto result = ExclusiveFileLock::acquire(dir / "lock", create, links);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, FileLockError::Kind::NotRegular);
      EXPECT_EQ(result.error().os.message, (dir / "lock").string() + " is not a regular file");
    }
  }
}

// A child started while the lock is held must not keep the store locked after the holder lets go.
TEST(ExclusiveFileLockTest, ChildProcessDoesNotInheritTheLock) {
  testing::TempDir dir;
  auto path = dir / "lock";
  pid_t child = -1;
  {
    auto held = ExclusiveFileLock::acquire(path);
    ASSERT_TRUE(held.has_value());
    char arg0[] = "sleep";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  auto again = ExclusiveFileLock::acquire(path);
  EXPECT_TRUE(again.has_value());
  ::kill(child, SIGKILL);
  int status;
  ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace telvo::platform
