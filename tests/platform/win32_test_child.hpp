// The Windows platform tests' child program (tests/platform/win32_child) started through the test
// program's one kill-on-close job, with pipes on its standard input and output: the test reads its
// lines and ends its input to let it go on. Every wait on the child is bounded (`kChildWaitMs`)
// and, when the bound runs out, fails the test naming the child and what it waited for.
#pragma once

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"
#include "platform/kill_on_close_job.hpp"
#include "support/job_process_runner.hpp"
#include "support/wait_notes.hpp"

namespace telvo::testing {

// platform_test_child.exe beside this test program.
inline std::filesystem::path test_child_path() {
  wchar_t own[MAX_PATH];
  ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  return std::filesystem::path(own).parent_path() / L"platform_test_child.exe";
}

// Whether process `pid` ends within `limit` (a bound on waiting, not a claim about speed).
inline bool ends_within(DWORD pid, DWORD limit_ms) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;  // already gone
  const bool ended = ::WaitForSingleObject(process, limit_ms) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// How long a test waits for its child's line or end: far longer than a loaded machine needs.
inline constexpr DWORD kChildWaitMs = 60'000;

class TestChild {
 public:
  // `program`: a copy of the child program under another name, for tests that look for a
  // program by its image name.
  explicit TestChild(std::vector<std::string> arguments, std::filesystem::path program = test_child_path()) {
    int in[2], out[2];
    ok_ = ::_pipe(in, 4096, _O_BINARY | _O_NOINHERIT) == 0 && ::_pipe(out, 65536, _O_BINARY | _O_NOINHERIT) == 0;
    if (!ok_) return;
    platform::SpawnRequest request;
    name_ = "the test child \"" + program.filename().string();
    for (const std::string& argument : arguments) name_ += " " + argument;
    name_ += "\"";
    request.program = std::move(program);
    request.arguments = std::move(arguments);
    request.environment = platform::environment_entries().value();
    request.stdin_fd = in[0];
    request.stdout_fd = out[1];
    auto pid = shared_job()->spawn(request);
    // Wine's own failed start (is_wine_start_failure) ran nothing of the child: a few more tries.
    for (int attempt = 1; !pid && attempt < 4 && is_wine_start_failure(pid.error().message); ++attempt)
      pid = shared_job()->spawn(request);
    ::_close(in[0]);
    ::_close(out[1]);
    input_ = in[1];
    output_ = out[0];
    ok_ = pid.has_value();
    if (ok_) {
      pid_ = *pid;
      name_ += " (pid " + std::to_string(pid_) + ")";
    } else {
      start_error_ = pid.error().message;
    }
  }
  ~TestChild() {
    if (ok_) (void)finish();
    if (output_ >= 0) ::_close(output_);
  }
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;

  bool started() const { return ok_; }
  // Why it did not start (the system's message), for the test's report.
  const std::string& start_error() const { return start_error_; }
  int pid() const { return pid_; }

  // The next line of its output without the line feed; empty at the end of its output, and when
  // no line came within the bound (a failure of the test that says so).
  std::string read_line() {
    WaitNote note("a line from " + name_);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildWaitMs);
    const HANDLE pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(output_));
    for (;;) {
      DWORD waiting = 0;
      if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return line;  // its output ended
      if (waiting == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
          ADD_FAILURE() << "no line from " << name_ << " within " << kChildWaitMs << " ms (so far: \"" << line << "\")";
          return line;
        }
        ::Sleep(2);
        continue;
      }
      char c;
      if (::_read(output_, &c, 1) != 1 || c == '\n') return line;
      line.push_back(c);
    }
  }

  void write(std::string_view bytes) { (void)::_write(input_, bytes.data(), static_cast<unsigned>(bytes.size())); }

  // Everything it writes until its output ends.
  std::string read_all() {
    WaitNote note("the end of the output of " + name_);
    std::string text;
    char buffer[4096];
    for (int n; (n = ::_read(output_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

  void end_input() {
    if (input_ >= 0) ::_close(input_);
    input_ = -1;
  }

  // Ends its input and waits for it: its exit code; -1 when it did not end within the bound (a
  // failure of the test that says so; it is then ended by force).
  int finish() {
    end_input();
    if (!ok_) return -1;
    ok_ = false;
    if (!ends_within(static_cast<DWORD>(pid_), kChildWaitMs)) {
      ADD_FAILURE() << name_ << " did not end within " << kChildWaitMs << " ms of the end of its input";
      HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid_));
      if (process != nullptr) {
        ::TerminateProcess(process, 1);
        ::CloseHandle(process);
      }
    }
    auto code = shared_job()->wait(pid_);
    return code ? *code : -1;
  }

 private:
  bool ok_ = false;
  std::string name_;
  std::string start_error_;
  int pid_ = 0;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace telvo::testing

// Starts `child`'s window ("window", "stubborn-window"), or skips the test where Wine cannot show one.
#define TELVO_SHOW_WINDOW_OR_SKIP(child)                                             \
  ASSERT_TRUE((child).started()) << (child).start_error();                           \
  if (const std::string shown = (child).read_line(); shown != "shown") {             \
    ASSERT_EQ(shown, "no window");                                                   \
    GTEST_SKIP() << "Wine cannot show a window here: no X display (DISPLAY)";        \
  }
