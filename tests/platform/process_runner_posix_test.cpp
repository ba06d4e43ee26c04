#include "platform/process_runner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/kill_on_close_job.hpp"
#include "support/temp_dir.hpp"

namespace telvo::platform {
namespace {

std::shared_ptr<KillOnCloseJob> job() {
  static std::shared_ptr<KillOnCloseJob> shared = [] {
    auto created = KillOnCloseJob::create();
    EXPECT_TRUE(created.has_value());
    return created ? *created : nullptr;
  }();
  return shared;
}

ProcessSpec shell(const std::string& script, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                  std::uint64_t capture = 65536) {
  ProcessSpec spec = new_process_spec();
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.timeout = timeout;
  spec.max_output_bytes = capture;
  return spec;
}

bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

int read_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(file);
    int pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

TEST(ProcessRunner, EndingsOfARun) {
  struct Case {
    const char* name;
    std::string script;
    std::chrono::milliseconds timeout;
    bool cancel;
    std::optional<int> exit_code;
    bool timed_out;
    bool cancelled;
  };
  const Case cases[] = {
      {"exits by itself", "exit 3", std::chrono::seconds(20), false, 3, false, false},
      {"zero time limit", "sleep 30", std::chrono::milliseconds(0), false, std::nullopt, true, false},
      {"cancelled at once", "sleep 30", std::chrono::seconds(20), true, std::nullopt, false, true},
      {"cancel wins over the deadline", "sleep 30", std::chrono::milliseconds(0), true, std::nullopt, false, true},
  };
  SystemProcessRunner runner(job());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = runner.run_process_cancellable(shell(c.script, c.timeout), [&] { return c.cancel; });
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->exit_code, c.exit_code);
    EXPECT_EQ(outcome->timed_out, c.timed_out);
    EXPECT_EQ(outcome->cancelled, c.cancelled);
    EXPECT_TRUE(outcome->tree_ended);
  }
}

// What the program leaves behind is ended: a background process in its group, and one that
// moved to a session of its own and ignores SIGTERM.
TEST(ProcessRunner, EndsLeftoverDescendants) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::string spawn;
  };
  const Case cases[] = {
      {"same group", "sleep 30 & echo $! > PIDFILE; exit 0"},
      {"own session ignoring SIGTERM", "setsid sh -c 'trap \"\" TERM; echo $$ > PIDFILE; sleep 30' & "
                                       "while [ ! -s PIDFILE ]; do sleep 0.01; done; exit 0"},
  };
  SystemProcessRunner runner(job());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pidfile = dir.path() / ("pid" + std::to_string(n++));
    std::string script = c.spawn;
    for (auto at = script.find("PIDFILE"); at != std::string::npos; at = script.find("PIDFILE")) {
      script.replace(at, 7, pidfile.string());
    }
    auto outcome = runner.run_process(shell(script));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->exit_code, 0);
    EXPECT_TRUE(outcome->tree_ended);
    int left = read_pid(pidfile);
    ASSERT_GT(left, 0);
    EXPECT_TRUE(process_gone(left));
  }
}

// The program holds its three streams and nothing else (no pipe of another run, no socket of
// its supervisor). Its supervisor serves the next run once the run ended; one killed while
// idle is replaced.
TEST(ProcessRunner, ProgramHoldsOnlyItsStreamsAndSupervisorsServeTheNextRun) {
  SystemProcessRunner runner(job());
  auto run = [&] {
    auto outcome = runner.run_process(shell("echo $PPID; ls /proc/$$/fd"));
    EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
    std::istringstream lines(outcome.has_value() ? outcome->stdout_text : "");
    int parent = 0;
    lines >> parent;
    std::set<std::string> fds;
    for (std::string fd; lines >> fd;) fds.insert(fd);
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
    return parent;
  };
  const int first = run();
  ASSERT_GT(first, 0);
  EXPECT_EQ(run(), first);
  ::kill(first, SIGKILL);
  // Dead once it is a zombie: its socket is closed by then (the runner reaps it).
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(first) + "/stat");
    std::string ignored, state;
    if (!(stat >> ignored >> ignored >> state) || state == "Z") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int replaced = run();
  EXPECT_GT(replaced, 0);
  EXPECT_NE(replaced, first);
}

TEST(ProcessRunner, CapturesUpToTheLimit) {
  struct Case {
    const char* name;
    std::string script;
    std::uint64_t limit;
    std::string stdout_text;
    std::string stderr_text;
    bool truncated;
  };
  const Case cases[] = {
      {"nothing written, limit zero", "true", 0, "", "", false},
      {"written, limit zero", "printf abc", 0, "\n...[truncated]", "", true},
      {"exactly the limit", "printf abcd; printf xy >&2", 4, "abcd", "xy", false},
      {"over the limit on stderr", "printf abcdef >&2", 4, "", "abcd\n...[truncated]", true},
      {"cut inside a multi-byte sequence", "printf 'a\\303\\251'", 2, "a\xEF\xBF\xBD\n...[truncated]", "", true},
  };
  SystemProcessRunner runner(job());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = runner.run_process(shell(c.script, std::chrono::seconds(20), c.limit));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->stdout_text, c.stdout_text);
    EXPECT_EQ(outcome->stderr_text, c.stderr_text);
    EXPECT_EQ(outcome->output_truncated, c.truncated);
  }
}

TEST(ProcessRunner, LargeOutputNeverBlocksThePipe) {
  SystemProcessRunner runner(job());
  auto outcome = runner.run_process(shell("head -c 3000000 /dev/zero | tr '\\0' x", std::chrono::seconds(20), 1000));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_TRUE(outcome->output_truncated);
  EXPECT_EQ(outcome->stdout_text, std::string(1000, 'x') + "\n...[truncated]");
}

TEST(ProcessRunner, EnvironmentRemovalsIgnoreCaseAndSetWins) {
  ::setenv("gh_token", "secret-lower", 1);
  ::setenv("OPENAI_API_KEY", "secret", 1);
  ::setenv("TELVO_KEEP", "kept", 1);
  SystemProcessRunner runner(job());
  ProcessSpec spec = shell("echo \"[$gh_token][$OPENAI_API_KEY][$TELVO_KEEP][$NPM_TOKEN]\"");
  spec.env_set = {{"NPM_TOKEN", "set"}};
  spec.env_remove.push_back("NPM_TOKEN");
  auto outcome = runner.run_process(spec);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->stdout_text, "[][][kept][set]\n");
}

TEST(ProcessRunner, MissingProgramIsAnError) {
  SystemProcessRunner runner(job());
  ProcessSpec spec = new_process_spec();
  spec.program = "/nonexistent/program";
  spec.timeout = std::chrono::seconds(5);
  auto outcome = runner.run_process(spec);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().os_code, ENOENT);
}

void write_script(const std::filesystem::path& file, const std::string& body) {
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

// A bare program name is looked up in the absolute folders of PATH only: a program of that name
// in the working folder never runs, however PATH names the working folder.
TEST(ProcessRunner, BareNameNeverRunsFromTheWorkingFolder) {
  testing::TempDir dir;
  const auto work = dir.path() / "work";
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(bin);
  const auto marker = dir.path() / "ran-from-working-folder";
  write_script(work / "telvo-probe", "echo work > '" + marker.string() + "'");
  write_script(bin / "telvo-probe", "echo bin");

  // PATH and the working folder are this process's own: put both back however the test ends.
  struct Restore {
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    std::filesystem::path cwd = std::filesystem::current_path();
    ~Restore() {
      ::setenv("PATH", path.c_str(), 1);
      std::filesystem::current_path(cwd);
    }
  } restore;
  std::filesystem::current_path(work);
  struct Case {
    std::string path;
    std::optional<std::string> output;  // none: not found
  };
  const Case cases[] = {
      {".", std::nullopt},
      {":", std::nullopt},
      {".::", std::nullopt},
      {"../work", std::nullopt},
      {".::" + bin.string(), "bin\n"},
  };
  SystemProcessRunner runner(job());
  for (const Case& c : cases) {
    ::setenv("PATH", c.path.c_str(), 1);
    ProcessSpec spec = new_process_spec();
    spec.program = "telvo-probe";
    spec.timeout = std::chrono::seconds(20);
    spec.max_output_bytes = 1024;
    auto outcome = runner.run_process(spec);
    if (c.output) {
      ASSERT_TRUE(outcome.has_value()) << c.path;
      EXPECT_EQ(outcome->stdout_text, *c.output) << c.path;
    } else {
      ASSERT_FALSE(outcome.has_value()) << c.path;
      EXPECT_EQ(outcome.error().os_code, ENOENT) << c.path;
    }
    EXPECT_FALSE(std::filesystem::exists(marker)) << c.path;
  }
}

TEST(ProcessRunner, ConcurrentRunsDoNotHoldEachOthersPipes) {
  // A long run started first must not keep a short run's output pipe open.
  SystemProcessRunner runner(job());
  std::atomic<bool> stop{false};
  std::thread long_run([&] { (void)runner.run_process_cancellable(shell("sleep 30"), [&] { return stop.load(); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto started = std::chrono::steady_clock::now();
  auto outcome = runner.run_process(shell("echo hi"));
  auto took = std::chrono::steady_clock::now() - started;
  stop = true;
  long_run.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->stdout_text, "hi\n");
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace telvo::platform
