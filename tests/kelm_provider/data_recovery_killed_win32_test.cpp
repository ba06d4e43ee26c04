// Data maintenance commands ended with TerminateProcess part-way, in a child process (this test
// program, running only its command test) at the steps the command reports; Windows restores under
// locks of its own, which a killed command must leave as usable as on Linux (the points and
// checks: data_recovery_killed_fixture.hpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_value.hpp"
#include "core/json_write.hpp"
#include "data_recovery_killed_fixture.hpp"
#include "platform/environment.hpp"
#include "platform/kill_on_close_job.hpp"
#include "support/job_process_runner.hpp"
#include "support/test_os.hpp"

namespace telvo::kelm_provider {
namespace {

using namespace data_recovery_testing;

// The child's orders: the command's arguments (a JSON array), the step, and whether the child ends
// itself there ("self") or reports it and goes on until the parent ends it ("report").
constexpr const char* kCommand = "TELVO_KILLED_COMMAND";
constexpr const char* kStep = "TELVO_KILLED_STEP";
constexpr const char* kHow = "TELVO_KILLED_HOW";
// The line the child writes when it reached the step.
constexpr const char* kReached = "TELVO-KILL-POINT-REACHED";
// The exit code of a child ended at its kill point; no test program ends with it otherwise.
constexpr UINT kEndedCode = 0xDEAD;

// The child: the command, ended at its kill point.
TEST(DataRecoveryKilledChild, DISABLED_RunsTheCommandUntilEnded) {
  const char* command = std::getenv(kCommand);
  const char* step = std::getenv(kStep);
  const char* how = std::getenv(kHow);
  if (command == nullptr || step == nullptr || how == nullptr) GTEST_SKIP() << "started by the kill tests only";
  auto parsed = json::parse_json_value_text(command);
  ASSERT_TRUE(parsed.has_value() && parsed->is_array());
  std::vector<std::string> args;
  for (const json::Value& word : parsed->as_array()) args.push_back(word.as_string());
  const bool self = std::string(how) == "self";
  std::ostringstream out;
  (void)run_data_maintenance(args, out, [&](std::string_view reached) {
    if (reached != step) return;
    if (self) ::TerminateProcess(::GetCurrentProcess(), kEndedCode);
    std::cout << kReached << std::endl;
  });
}

// Reads the child's output up to the line `line` (true), or to its end (false) when none is that.
bool read_until_line(int fd, const std::string& line) {
  std::string current;
  char c;
  while (::_read(fd, &c, 1) == 1) {
    if (c == '\r') continue;
    if (c != '\n') {
      current.push_back(c);
      continue;
    }
    if (current == line) return true;
    current.clear();
  }
  return false;
}

// Reads the child's output to its end, so that the child never waits on a full pipe.
void drain(int fd) {
  char buffer[4096];
  while (::_read(fd, buffer, sizeof buffer) > 0) {
  }
}

// Runs the command in this program started anew and ends it with TerminateProcess at the kill
// point: the child itself at the step, or this process once the delay after the step has passed.
// Gives whether the child was ended so.
bool run_killed(const std::vector<std::string>& args, const KillPoint& point) {
  json::Array words;
  for (const std::string& word : args) words.push_back(json::Value(word));
  int out[2];
  if (!::telvo::testing::make_pipe(out)) return false;
  platform::SpawnRequest request;
  request.program = ::telvo::testing::own_program();
  request.arguments = {"--gtest_also_run_disabled_tests", "--gtest_filter=DataRecoveryKilledChild.*"};
  request.environment = platform::environment_entries().value();
  request.environment.push_back(std::string(kCommand) + "=" + json::to_compact_string(json::Value(std::move(words))));
  request.environment.push_back(std::string(kStep) + "=" + point.step);
  request.environment.push_back(std::string(kHow) + "=" + (point.delay_ms < 0 ? "self" : "report"));
  request.stdout_fd = out[1];
  // Wine's process start fails now and then on a loaded machine (ERROR_INTERNAL_ERROR): a few
  // tries, a moment apart, before the test gives up on the child.
  auto child = ::telvo::testing::shared_job()->spawn(request);
  for (int attempt = 1; !child && attempt < 4 && ::telvo::testing::is_wine_start_failure(child.error().message);
       ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    child = ::telvo::testing::shared_job()->spawn(request);
  }
  ::_close(out[1]);
  if (!child) {
    ::_close(out[0]);
    ADD_FAILURE() << "the child did not start: " << child.error().message;
    return false;
  }
  if (point.delay_ms >= 0 && read_until_line(out[0], kReached)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(point.delay_ms));
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(*child));
    if (process != nullptr) {
      ::TerminateProcess(process, kEndedCode);  // fails harmlessly when the command has finished
      ::CloseHandle(process);
    }
  }
  drain(out[0]);
  ::_close(out[0]);
  auto code = ::telvo::testing::shared_job()->wait(*child);
  return code.has_value() && static_cast<UINT>(*code) == kEndedCode;
}

TEST_F(DataRecoveryKilled, SnapshotKilledPartWayLeavesTheLiveDatabasesIntact) {
  check_snapshots_killed_part_way(run_killed);
}

TEST_F(DataRecoveryKilled, RestoreKilledPartWayLeavesUsableDatabasesAndCompletesWhenRetried) {
  check_restores_killed_part_way(run_killed);
}

}  // namespace
}  // namespace telvo::kelm_provider
