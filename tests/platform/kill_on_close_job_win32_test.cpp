#include "platform/kill_on_close_job.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core/utf16.hpp"
#include "platform/win32_test_child.hpp"
#include "support/temp_dir.hpp"

namespace telvo::platform {
namespace {

using testing::ends_within;
using testing::shared_job;
using testing::TestChild;

TEST(KillOnCloseJobWin32Test, ChildGetsArgumentsEnvironmentFolderAndExitCode) {
  testing::TempDir folder;
  int out[2];
  ASSERT_EQ(::_pipe(out, 65536, _O_BINARY | _O_NOINHERIT), 0);
  // Arguments that need quoting as the C runtime reads them back, and text beyond ASCII.
  const std::vector<std::string> tricky = {"plain", "two words", "", "quote\"inside", "trailing\\",
                                           "back\\\\\"slash", "tab\there", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"};
  SpawnRequest request;
  request.program = testing::test_child_path();
  request.arguments = {"report", "3", "TELVO_PROBE"};
  request.arguments.insert(request.arguments.end(), tricky.begin(), tricky.end());
  request.environment = {"TELVO_PROBE=v\xC3\xA4lue", "SystemRoot=C:\\windows"};
  request.working_directory = folder.path();
  request.stdout_fd = out[1];
  auto pid = shared_job()->spawn(request);
  ::_close(out[1]);
  ASSERT_TRUE(pid.has_value()) << pid.error().message;
  std::string text;
  char buffer[512];
  for (int n; (n = ::_read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::_close(out[0]);
  auto code = shared_job()->wait(*pid);
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(*code, 3);

  std::string expected = "cwd=" + core::path_utf8_lossy(folder.path()) + "\nenv=v\xC3\xA4lue\n";
  for (const std::string& argument : tricky) expected += "arg=" + argument + "\n";
  EXPECT_EQ(text, expected);
}

TEST(KillOnCloseJobWin32Test, ChildInheritsOnlyItsStandardHandles) {
  // An inheritable handle of this process that no child was meant to get.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE event = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  TestChild child({"handle", std::to_string(reinterpret_cast<std::uintptr_t>(event))});
  ASSERT_TRUE(child.started()) << child.start_error();
  EXPECT_EQ(child.read_line(), "closed");
  EXPECT_EQ(child.finish(), 0);
  ::CloseHandle(event);
}

TEST(KillOnCloseJobWin32Test, MissingProgramIsReportedAtSpawn) {
  testing::TempDir folder;
  SpawnRequest absolute;
  absolute.program = folder.path() / "missing.exe";
  auto started = shared_job()->spawn(absolute);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().code, ERROR_FILE_NOT_FOUND);

  SpawnRequest bare;
  bare.program = "telvo-no-such-program";
  started = shared_job()->spawn(bare);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().code, ERROR_FILE_NOT_FOUND);
}

TEST(KillOnCloseJobWin32Test, KillAllEndsChildAndGrandchildButNotThisProcess) {
  TestChild child({"spawn-sleeper"});
  ASSERT_TRUE(child.started()) << child.start_error();
  const DWORD grandchild = static_cast<DWORD>(std::stoul(child.read_line()));
  ASSERT_NE(grandchild, 0u);
  EXPECT_FALSE(ends_within(static_cast<DWORD>(child.pid()), 0));

  shared_job()->kill_all();
  EXPECT_EQ(child.finish(), 1);
  EXPECT_TRUE(ends_within(grandchild, 30'000));
}

TEST(KillOnCloseJobWin32Test, HolderDyingEndsTheChildrenOfItsJob) {
  // The holder joins a kill-on-close job of its own and starts a sleeper through it; when the
  // holder is killed, the system closes its job handle, which ends the sleeper.
  TestChild holder({"job-holder"});
  ASSERT_TRUE(holder.started()) << holder.start_error();
  const DWORD sleeper = static_cast<DWORD>(std::stoul(holder.read_line()));
  ASSERT_NE(sleeper, 0u);
  ASSERT_FALSE(ends_within(sleeper, 0));

  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(holder.pid()));
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(::TerminateProcess(process, 9));
  ::CloseHandle(process);
  EXPECT_EQ(holder.finish(), 9);
  EXPECT_TRUE(ends_within(sleeper, 30'000));
}

TEST(KillOnCloseJobWin32Test, WaitingForAnUnknownChildIsAnError) {
  EXPECT_FALSE(shared_job()->wait(4).has_value());
  EXPECT_FALSE(shared_job()->start_run_supervisor(-1).has_value());
}

}  // namespace
}  // namespace telvo::platform
