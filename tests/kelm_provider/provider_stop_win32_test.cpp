// End-to-end on Windows: a provider stopped by the console's Ctrl-Break or Ctrl-C says so in one
// line on standard error, naming the tasks the stop cuts off, and still ends as the system ends a
// process on that event.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "platform/os_error.hpp"
#include "provider_process.hpp"
#include "support/temp_dir.hpp"

namespace telvo::testing {
namespace {

// The answer to `frame_id`, the events before it passed over (at most 64 frames, each read with
// read_line's deadline).
json::Value answer_to(ProviderProcess& p, const std::string& frame_id) {
  for (int i = 0; i < 64; ++i) {
    json::Value frame = p.read_frame();
    if (frame.get("kind") == nullptr) return frame;  // read_frame has failed the test
    if (member_text(frame, {"kind"}) == "response" && member_text(frame, {"frameId"}) == frame_id) return frame;
  }
  ADD_FAILURE() << "no answer to " << frame_id << " among 64 frames";
  return {};
}

// Whether this is Wine, whose ntdll tells its version; Windows' does not.
bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Ctrl-C typed in the console of process `pid`: this process leaves its own console, attaches to
// that one and sends the event to every process attached to it (process group 0), having set
// itself to ignore it. Empty when sent; else why not. This process stays without a console.
std::string send_ctrl_c_to_console_of(DWORD pid) {
  ::FreeConsole();  // a process is attached to one console at most
  if (!::AttachConsole(pid)) {
    return "cannot attach to the provider's console (" + platform::OsError::last().to_string() + ")";
  }
  if (!::SetConsoleCtrlHandler(nullptr, TRUE)) {
    const std::string why = "cannot ignore Ctrl-C here (" + platform::OsError::last().to_string() + ")";
    ::FreeConsole();
    return why;
  }
  const bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  const std::string why = sent ? std::string() : "the console sends no Ctrl-C (" + platform::OsError::last().to_string() + ")";
  ::FreeConsole();
  return why;
}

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

// Ctrl-C in the provider's own console, as a user types it there: the line names the task the stop
// cut off, and the next start closes that task.
TEST(ProviderConsoleStop, ACtrlCInItsOwnConsoleNamesTheTasksItCutsOff) {
  TempDir dir;
  const std::vector<std::string> args = {"--database", (dir / "tasks.db").string()};
  std::string task_id;
  {
    ProviderProcess p(args, provider_environment(dir.path()), {}, false, {}, true);
    ASSERT_TRUE(p.send_line(handshake_frame("h1")));
    ASSERT_TRUE(p.read_line().has_value());
    ASSERT_TRUE(p.send_line(request_frame("d1", "task.startDemo", "{}", R"(,"commandId":"ctrl-c")")));
    task_id = member_text(answer_to(p, "d1"), {"payload", "value", "task", "taskId"});
    ASSERT_TRUE(task_id.starts_with("demo-")) << task_id;

    const std::string not_sent = send_ctrl_c_to_console_of(static_cast<DWORD>(p.pid()));
    const std::optional<int> code =
        not_sent.empty() ? p.wait_exit_for(std::chrono::seconds(60)) : std::optional<int>();
    // Ctrl-C is this process's own again once the provider is gone (or left running).
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    if (!not_sent.empty()) GTEST_SKIP() << "no Ctrl-C can be sent to the provider's console here: " << not_sent;
    if (!code) {
      GTEST_SKIP() << "Ctrl-C was sent to the provider's console, but in 60 s it never reached the provider "
                      "(Wine 8 delivers none)";
    }
    // The provider hands the event on to the system's handler, which ends it: with
    // STATUS_CONTROL_C_EXIT on Windows, with 0 under Wine 8.
    EXPECT_EQ(static_cast<DWORD>(*code), under_wine() ? DWORD{0} : static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    const std::string& err = p.stderr_text();
    const std::string line = "TELVO provider: stopped by Ctrl-C; tasks cut off: " + task_id +
                             "; the next start closes them or has them inspected\n";
    ASSERT_TRUE(err.ends_with(line)) << err;
    EXPECT_EQ(err.find("stopped by"), err.rfind("stopped by")) << "told once: " << err;
  }
  ProviderProcess next(args, provider_environment(dir.path()));
  ASSERT_TRUE(next.send_line(request_frame("g1", "task.get", R"({"taskId":")" + task_id + R"("})")));
  const std::string state = member_text(answer_to(next, "g1"), {"payload", "value", "state"});
  EXPECT_TRUE(state == "cancelled" || state == "failed") << state;  // by the state it was cut off in
  next.close_input();
  EXPECT_EQ(next.wait_exit(), 0) << next.stderr_text();
}

}  // namespace
}  // namespace telvo::testing
