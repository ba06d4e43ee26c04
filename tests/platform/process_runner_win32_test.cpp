#include "platform/process_runner.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "platform/kill_on_close_job.hpp"
#include "platform/win32_test_child.hpp"

namespace telvo::platform {
namespace {

ProcessSpec child_spec(std::vector<std::string> args, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                       std::uint64_t capture = 65536) {
  ProcessSpec spec = new_process_spec();
  spec.program = testing::test_child_path();
  spec.args = std::move(args);
  spec.timeout = timeout;
  spec.max_output_bytes = capture;
  return spec;
}

SystemProcessRunner& runner() {
  static SystemProcessRunner shared(testing::shared_job());
  return shared;
}

TEST(ProcessRunnerWin32, EndingsOfARun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::chrono::milliseconds timeout;
    bool cancel;
    std::optional<int> exit_code;
    bool timed_out;
    bool cancelled;
  };
  const Case cases[] = {
      {"exit code", {"report", "3", "PATH"}, std::chrono::seconds(60), false, 3, false, false},
      {"zero time-out", {"sleep", "600000"}, std::chrono::milliseconds(0), false, std::nullopt, true, false},
      {"cancelled", {"sleep", "600000"}, std::chrono::seconds(600), true, std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = runner().run_process_cancellable(child_spec(c.args, c.timeout), [&] { return c.cancel; });
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->exit_code, c.exit_code);
    EXPECT_EQ(outcome->timed_out, c.timed_out);
    EXPECT_EQ(outcome->cancelled, c.cancelled);
    EXPECT_TRUE(outcome->tree_ended);
  }
}

TEST(ProcessRunnerWin32, EndsWhatTheProgramLeftBehind) {
  // The program exits and leaves a sleeper running in the run's job; the run ends it.
  auto outcome = runner().run_process(child_spec({"leave-sleeper"}));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_TRUE(outcome->tree_ended);
  const std::string pid_line = outcome->stdout_text.substr(0, outcome->stdout_text.find('\n'));
  ASSERT_FALSE(pid_line.empty());
  EXPECT_TRUE(testing::ends_within(static_cast<DWORD>(std::stoul(pid_line)), 0));
}

TEST(ProcessRunnerWin32, CapturesUpToTheLimitAndNeverBlocksThePipe) {
  // Far more than a pipe holds, on both streams, with a small limit.
  auto outcome = runner().run_process(child_spec({"output", "3000000", "5"}, std::chrono::seconds(60), 10));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_EQ(outcome->stdout_text, "oooooooooo\n...[truncated]");
  EXPECT_EQ(outcome->stderr_text, "eeeee");
  EXPECT_TRUE(outcome->output_truncated);
}

TEST(ProcessRunnerWin32, EnvironmentRemovalsIgnoreCaseAndSetWins) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"GitHub_Token", L"secret"));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TELVO_SET_ME", L"old"));
  struct Case {
    std::string variable;
    std::map<std::string, std::string> set;
    std::string line;
  };
  const Case cases[] = {
      {"GITHUB_TOKEN", {}, "env=(unset)"},
      {"TELVO_SET_ME", {{"telvo_set_me", "new"}}, "env=new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    ProcessSpec spec = child_spec({"report", "0", c.variable});
    spec.env_set = c.set;
    auto outcome = runner().run_process(spec);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_NE(outcome->stdout_text.find(c.line + "\n"), std::string::npos) << outcome->stdout_text;
  }
  ::SetEnvironmentVariableW(L"GitHub_Token", nullptr);
  ::SetEnvironmentVariableW(L"TELVO_SET_ME", nullptr);
}

TEST(ProcessRunnerWin32, MissingProgramIsAnError) {
  ProcessSpec spec = child_spec({});
  spec.program = testing::test_child_path().parent_path() / "no-such-program.exe";
  auto outcome = runner().run_process(spec);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().os_code, ENOENT);
  EXPECT_TRUE(outcome.error().is_not_found());
}

TEST(ProcessRunnerWin32, ConcurrentRunsKeepTheirOwnOutput) {
  std::string texts[4];
  std::thread runs[4];
  for (int i = 0; i < 4; ++i) {
    runs[i] = std::thread([i, &texts] {
      auto outcome = runner().run_process(child_spec({"report", "0", "PATH", "run" + std::to_string(i)}));
      if (outcome) texts[i] = outcome->stdout_text;
    });
  }
  for (auto& run : runs) run.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(texts[i].find("arg=run" + std::to_string(i) + "\n"), std::string::npos) << texts[i];
  }
}

}  // namespace
}  // namespace telvo::platform
