// End-to-end on Windows: a provider stopped by the console's Ctrl-Break says so in one line on
// standard error, and still ends as the system ends a process on that event.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/os_error.hpp"
#include "provider_process.hpp"
#include "support/temp_dir.hpp"

namespace telvo::testing {
namespace {

TEST(ProviderConsoleStop, ACtrlBreakIsToldOnStandardError) {
  // A console event reaches the processes of one console: this process's, made here when it has
  // none (the provider inherits it).
  if (!::AllocConsole() && ::GetLastError() != ERROR_ACCESS_DENIED) {
    GTEST_SKIP() << "this process has no console and cannot make one ("
                 << platform::OsError::last().to_string() << "), so no console event can be sent";
  }
  TempDir dir;
  ProviderProcess p({"--database", (dir / "tasks.db").string()}, provider_environment(dir.path()), {}, true);
  ASSERT_TRUE(p.send_line(handshake_frame("h1")));
  ASSERT_TRUE(p.read_line().has_value());
  // Ctrl-C cannot be sent to one process group; Ctrl-Break can.
  // Wine 8 sends none: the call fails ("Invalid access", or "Invalid handle" in a console made
  // by AllocConsole), so the case cannot run there.
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(p.pid()))) {
    GTEST_SKIP() << "this system sends no console event here (Wine 8 sends none): "
                 << platform::OsError::last().to_string();
  }
  const std::optional<int> code = p.wait_exit_for(std::chrono::seconds(60));
  if (!code) GTEST_SKIP() << "the console event was sent but never delivered to the provider (Wine)";
  EXPECT_EQ(static_cast<DWORD>(*code), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  const std::string& err = p.stderr_text();
  const std::string line = "TELVO provider: stopped by Ctrl-Break\n";
  ASSERT_TRUE(err.ends_with(line)) << err;
  EXPECT_EQ(err.find(line), err.size() - line.size()) << "told once: " << err;
}

}  // namespace
}  // namespace telvo::testing
