#include "platform/unity_lockfile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace telvo::platform {
namespace {

enum class Hold { None, Open, Flock, RecordLock };

// A child process that opens `path`, locks it the given way (Open: not at all) and waits to be
// killed.
class LockHolder {
 public:
  LockHolder(const std::filesystem::path& path, Hold hold) {
    if (hold == Hold::None) return;
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      int fd = ::open(path.c_str(), O_RDWR);
      bool ok = fd >= 0;
      if (ok && hold == Hold::Flock) ok = ::flock(fd, LOCK_EX) == 0;
      if (ok && hold == Hold::RecordLock) {
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = 3;
        range.l_len = 1;
        ok = ::fcntl(fd, F_SETLK, &range) == 0;
      }
      char byte = ok ? '1' : '0';
      (void)!::write(ready[1], &byte, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = '0';
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    locked_ = byte == '1';
  }
  ~LockHolder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool locked() const { return locked_; }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

struct GuardRow {
  const char* name;
  bool create;
  Hold hold;
  UnityLockState state;
  bool survives_removal;
};

TEST(UnityLockfileTest, StateAndStaleRemovalFollowTheHolder) {
  const GuardRow rows[] = {
      {"no lock file", false, Hold::None, UnityLockState::Missing, false},
      {"left by an exited editor", true, Hold::None, UnityLockState::Free, false},
      {"flock held by another process", true, Hold::Flock, UnityLockState::Held, true},
      {"record lock held by another process", true, Hold::RecordLock, UnityLockState::Held, true},
  };
  for (const GuardRow& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    const auto lockfile = dir / "UnityLockfile";
    if (row.create) std::ofstream(lockfile) << "lock";
    LockHolder holder(lockfile, row.hold);
    if (row.hold != Hold::None) {
      ASSERT_TRUE(holder.locked());
    }
    EXPECT_EQ(probe_unity_lockfile(lockfile), row.state);
    // The probe itself leaves no lock behind.
    EXPECT_EQ(probe_unity_lockfile(lockfile), row.state);
    remove_unheld_unity_lockfile(lockfile);
    EXPECT_EQ(std::filesystem::exists(lockfile), row.survives_removal);
  }
}

TEST(UnityLockfileTest, LinkInPlaceOfTheLockFileCountsAsHeldAndStays) {
  testing::TempDir dir;
  std::ofstream(dir / "target") << "x";
  std::filesystem::create_symlink(dir / "target", dir / "UnityLockfile");
  EXPECT_EQ(probe_unity_lockfile(dir / "UnityLockfile"), UnityLockState::Held);
  remove_unheld_unity_lockfile(dir / "UnityLockfile");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "UnityLockfile"));
  EXPECT_TRUE(std::filesystem::exists(dir / "target"));
}

TEST(UnityLockfileTest, HolderIsTheProcessWhoseDescriptorCarriesTheLock) {
  struct Row {
    const char* name;
    Hold hold;
    bool holds;
  };
  const Row rows[] = {
      {"flock", Hold::Flock, true},
      {"record lock", Hold::RecordLock, true},
      {"open without a lock", Hold::Open, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    const auto lockfile = unity_lockfile_of(dir.path());
    EXPECT_EQ(lockfile, dir.path() / "Temp" / "UnityLockfile");
    std::filesystem::create_directories(lockfile.parent_path());
    std::ofstream(lockfile) << "lock";
    LockHolder holder(lockfile, row.hold);
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(process_holds_unity_lockfile(holder.pid(), lockfile), row.holds);
    EXPECT_FALSE(process_holds_unity_lockfile(static_cast<std::uint32_t>(::getpid()), lockfile));
    // A link to the lock file is not the lock file.
    std::filesystem::create_symlink(lockfile, dir / "Linked");
    EXPECT_FALSE(process_holds_unity_lockfile(holder.pid(), dir / "Linked"));
    // A lock file replaced since the holder opened it is not the one it holds.
    std::ofstream(dir / "New") << "lock";
    std::filesystem::rename(dir / "New", lockfile);
    EXPECT_FALSE(process_holds_unity_lockfile(holder.pid(), lockfile));
  }
  EXPECT_FALSE(process_holds_unity_lockfile(0, "/nonexistent/Temp/UnityLockfile"));
}

}  // namespace
}  // namespace telvo::platform
