#include "platform/named_mutex.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include "support/temp_dir.hpp"

extern char** environ;

namespace telvo::platform {
namespace {

// The exit status of util-linux `flock -n <lock file> true`: 0 when it got the lock, 1 when busy.
int flock_from_another_process(const std::filesystem::path& lock_file) {
  std::string a0 = "flock", a1 = "-n", a2 = lock_file.string(), a3 = "true";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  pid_t child = -1;
  if (::posix_spawnp(&child, "flock", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NamedMutex, TryFormNeverWaitsAndIsBusyWhileHeldAnywhere) {
  testing::TempDir dir;
  const auto lock_file = dir / "EnvironmentDeployment.v01.lock";
  {
    auto held = NamedMutexGuard::try_acquire("EnvironmentDeployment.v01", dir.path());
    ASSERT_TRUE(held.has_value()) << held.error().message;
    ASSERT_TRUE(held->has_value());
    EXPECT_EQ(flock_from_another_process(lock_file), 1);
    auto second = NamedMutexGuard::try_acquire("EnvironmentDeployment.v01", dir.path());
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->has_value());
  }
  EXPECT_EQ(flock_from_another_process(lock_file), 0);
  auto again = NamedMutexGuard::try_acquire("EnvironmentDeployment.v01", dir.path());
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->has_value());
}

TEST(NamedMutex, UnopenableLockFileIsAnError) {
  testing::TempDir dir;
  auto result = NamedMutexGuard::try_acquire("m", dir / "missing" / "deeper");
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().message.empty());
}

}  // namespace
}  // namespace telvo::platform
