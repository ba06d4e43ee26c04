// The Windows platform tests' child program (tests/platform/win32_child) started through the test
// program's one kill-on-close job, with pipes on its standard input and output: the test reads its
// lines and ends its input to let it go on.
#pragma once

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"
#include "platform/kill_on_close_job.hpp"
#include "support/job_process_runner.hpp"

namespace telvo::testing {

// platform_test_child.exe beside this test program.
inline std::filesystem::path test_child_path() {
  wchar_t own[MAX_PATH];
  ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  return std::filesystem::path(own).parent_path() / L"platform_test_child.exe";
}

class TestChild {
 public:
  // `program`: a copy of the child program under another name, for tests that look for a
  // program by its image name.
  explicit TestChild(std::vector<std::string> arguments, std::filesystem::path program = test_child_path()) {
    int in[2], out[2];
    ok_ = ::_pipe(in, 4096, _O_BINARY | _O_NOINHERIT) == 0 && ::_pipe(out, 65536, _O_BINARY | _O_NOINHERIT) == 0;
    if (!ok_) return;
    platform::SpawnRequest request;
    request.program = std::move(program);
    request.arguments = std::move(arguments);
    request.environment = platform::environment_entries().value();
    request.stdin_fd = in[0];
    request.stdout_fd = out[1];
    auto pid = shared_job()->spawn(request);
    ::_close(in[0]);
    ::_close(out[1]);
    input_ = in[1];
    output_ = out[0];
    ok_ = pid.has_value();
    if (ok_) pid_ = *pid;
  }
  ~TestChild() {
    end_input();
    if (ok_) (void)shared_job()->wait(pid_);
    if (output_ >= 0) ::_close(output_);
  }
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;

  bool started() const { return ok_; }
  int pid() const { return pid_; }

  // The next line of its output without the line feed; empty at the end of its output.
  std::string read_line() {
    std::string line;
    char c;
    while (::_read(output_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  void write(std::string_view bytes) { (void)::_write(input_, bytes.data(), static_cast<unsigned>(bytes.size())); }

  // Everything it writes until its output ends.
  std::string read_all() {
    std::string text;
    char buffer[4096];
    for (int n; (n = ::_read(output_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

  void end_input() {
    if (input_ >= 0) ::_close(input_);
    input_ = -1;
  }

  // Ends its input and waits for it: its exit code.
  int finish() {
    end_input();
    auto code = shared_job()->wait(pid_);
    ok_ = false;
    return code ? *code : -1;
  }

 private:
  bool ok_ = false;
  int pid_ = 0;
  int input_ = -1;
  int output_ = -1;
};

// Whether process `pid` ends within `limit` (a bound on waiting, not a claim about speed).
inline bool ends_within(DWORD pid, DWORD limit_ms) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;  // already gone
  const bool ended = ::WaitForSingleObject(process, limit_ms) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

}  // namespace telvo::testing
