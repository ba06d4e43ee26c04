// The Unity lock file on Windows: the editor keeps it open without sharing.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/unity_lockfile.hpp"
#include "support/temp_dir.hpp"

namespace telvo::platform {
namespace {

TEST(UnityLockfileWin32, AFileOpenWithoutSharingIsHeldAndStays) {
  testing::TempDir dir;
  const std::filesystem::path lockfile = unity_lockfile_of(dir.path());
  EXPECT_EQ(probe_unity_lockfile(lockfile), UnityLockState::Missing);
  std::filesystem::create_directories(lockfile.parent_path());
  std::ofstream(lockfile).close();
  EXPECT_EQ(probe_unity_lockfile(lockfile), UnityLockState::Free);

  // As the editor holds it: open, no sharing.
  HANDLE editor = ::CreateFileW(lockfile.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(editor, INVALID_HANDLE_VALUE);
  EXPECT_EQ(probe_unity_lockfile(lockfile), UnityLockState::Held);
  remove_unheld_unity_lockfile(lockfile);
  EXPECT_TRUE(std::filesystem::exists(lockfile));
  ::CloseHandle(editor);

  // Any other open handle, even a sharing one, makes the unshared open fail: held, as the check is defined.
  HANDLE reader = ::CreateFileW(lockfile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(probe_unity_lockfile(lockfile), UnityLockState::Held);
  ::CloseHandle(reader);

  remove_unheld_unity_lockfile(lockfile);
  EXPECT_FALSE(std::filesystem::exists(lockfile));
  EXPECT_EQ(probe_unity_lockfile(lockfile), UnityLockState::Missing);
  EXPECT_FALSE(process_holds_unity_lockfile(::GetCurrentProcessId(), lockfile));
}

}  // namespace
}  // namespace telvo::platform
