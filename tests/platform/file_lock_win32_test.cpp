#include "platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "core/utf16.hpp"
#include "platform/win32_test_child.hpp"
#include "support/temp_dir.hpp"

namespace telvo::platform {
namespace {

using testing::TestChild;

TEST(ExclusiveFileLockWin32Test, SecondAcquisitionIsBusyUntilTheFirstIsReleased) {
  testing::TempDir dir;
  const auto path = dir / "store.lock";
  {
    auto first = ExclusiveFileLock::acquire(path);
    ASSERT_TRUE(first.has_value()) << first.error().os.message;
    auto second = ExclusiveFileLock::acquire(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, FileLockError::Kind::Busy);
    EXPECT_EQ(second.error().os.code, ERROR_LOCK_VIOLATION);
    ExclusiveFileLock moved = std::move(*first);
    EXPECT_FALSE(ExclusiveFileLock::acquire(path).has_value());
  }
  EXPECT_TRUE(ExclusiveFileLock::acquire(path).has_value());
}

TEST(ExclusiveFileLockWin32Test, LockIsHeldAcrossProcesses) {
  testing::TempDir dir;
  const std::string path = core::path_utf8_lossy(dir / "store.lock");
  struct Case {
    const char* mode;  // our own lock, or the whole range as other programs lock a file
  };
  for (const Case c : {Case{"lock"}, Case{"lock-whole"}}) {
    SCOPED_TRACE(c.mode);
    TestChild holder({c.mode, path});
    ASSERT_TRUE(holder.started()) << holder.start_error();
    ASSERT_EQ(holder.read_line(), "held");
    auto busy = ExclusiveFileLock::acquire(core::path_from_utf8(path));
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().kind, FileLockError::Kind::Busy);
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_TRUE(ExclusiveFileLock::acquire(core::path_from_utf8(path)).has_value());
  }
  // And the other way round: a held lock keeps another process out.
  auto held = ExclusiveFileLock::acquire(core::path_from_utf8(path));
  ASSERT_TRUE(held.has_value());
  TestChild other({"lock", path});
  EXPECT_EQ(other.read_line(), "failed");
  EXPECT_EQ(other.finish(), 1);
}

TEST(ExclusiveFileLockWin32Test, LockedFileStaysReadableAndWritable) {
  // A database is locked as itself: its content must stay open to every other handle.
  testing::TempDir dir;
  const auto path = dir / "tasks.db";
  auto lock = ExclusiveFileLock::acquire(path);
  ASSERT_TRUE(lock.has_value());
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_TRUE(::WriteFile(file, "page", 4, &done, nullptr));
  ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  char back[4] = {};
  EXPECT_TRUE(::ReadFile(file, back, 4, &done, nullptr));
  EXPECT_EQ(std::string(back, done), "page");
  ::CloseHandle(file);
}

TEST(ExclusiveFileLockWin32Test, FoldersAndMissingFilesAreRefused) {
  testing::TempDir dir;
  auto folder = ExclusiveFileLock::acquire(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, FileLockError::Kind::NotRegular);

  auto missing_folder = ExclusiveFileLock::acquire(dir / "no" / "store.lock");
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error().kind, FileLockError::Kind::Io);

  auto not_created = ExclusiveFileLock::acquire(dir / "absent.lock", LockCreate::No);
  ASSERT_FALSE(not_created.has_value());
  EXPECT_EQ(not_created.error().os.code, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.lock"));
}

}  // namespace
}  // namespace telvo::platform
