#include "platform/kill_on_close_job.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace telvo::platform {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  int write_number = -1;  // kept after close_write
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
      write_number = write;
    }
  }
  ~Pipe() {
    close_write();
    if (read >= 0) ::close(read);
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  std::string read_all() {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(read, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  std::string read_line() {
    std::string out;
    char c;
    while (::read(read, &c, 1) == 1 && c != '\n') out.push_back(c);
    return out;
  }
};

std::shared_ptr<KillOnCloseJob> make_job() {
  auto job = KillOnCloseJob::create();
  if (!job.has_value()) ADD_FAILURE() << job.error().message;
  return job.value_or(nullptr);
}

SpawnRequest shell(std::string script, int stdout_fd) {
  SpawnRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", std::move(script)};
  request.environment = {"PATH=/usr/bin:/bin"};
  request.stdout_fd = stdout_fd;
  return request;
}

// Gone, or a zombie (killed, not yet reaped by whoever adopted it), within a generous deadline.
bool ends_soon(int pid) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string ignored, state;
    if (!(stat >> ignored >> ignored >> state) || state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(KillOnCloseJobTest, SpawnsWithArgumentsEnvironmentAndOutputPipe) {
  auto job = make_job();
  ASSERT_TRUE(job);
  Pipe out;
  auto request = shell("echo \"$1:$GREETING\"; exit 3", out.write);
  request.arguments.push_back("sh");
  request.arguments.push_back("first");
  request.environment.push_back("GREETING=hello");
  auto pid = job->spawn(request);
  ASSERT_TRUE(pid.has_value()) << pid.error().message;
  out.close_write();
  EXPECT_EQ(out.read_all(), "first:hello\n");
  auto status = job->wait(*pid);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
}

// The program gets its streams and working folder, and none of the descriptors the job handed
// over to set them up: those would keep someone else's pipe open.
TEST(KillOnCloseJobTest, ChildGetsStreamsAndFolderButNoHandedOverDescriptor) {
  auto job = make_job();
  ASSERT_TRUE(job);
  testing::TempDir folder;
  Pipe out;
  auto request = shell("pwd; ls /proc/$$/fd", out.write);
  request.working_directory = folder.path();
  auto pid = job->spawn(request);
  ASSERT_TRUE(pid.has_value()) << pid.error().message;
  out.close_write();
  std::istringstream lines(out.read_all());
  std::string cwd;
  std::getline(lines, cwd);
  EXPECT_EQ(cwd, folder.path().string());
  std::set<std::string> open_fds;
  for (std::string fd; lines >> fd;) open_fds.insert(fd);
  EXPECT_EQ(open_fds.count("1"), 1u);
  EXPECT_EQ(open_fds.count(std::to_string(out.write_number)), 0u);
  auto ended = job->wait(*pid);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
}

TEST(KillOnCloseJobTest, MissingProgramIsReportedAtSpawn) {
  auto job = make_job();
  ASSERT_TRUE(job);
  SpawnRequest absolute;
  absolute.program = "/nonexistent/program";
  auto a = job->spawn(absolute);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().code, ENOENT);
  SpawnRequest bare;
  bare.program = "telvo-no-such-program";
  EXPECT_FALSE(job->spawn(bare).has_value());
}

TEST(KillOnCloseJobTest, ChildGetsDefaultSigpipeEvenWhenThisProcessIgnoresIt) {
  auto job = make_job();
  ASSERT_TRUE(job);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  auto pid = job->spawn(shell("kill -PIPE $$; exit 0", -1));
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(pid.has_value());
  auto status = job->wait(*pid);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGPIPE);
}

TEST(KillOnCloseJobTest, KillAllEndsChildAndGrandchildInItsGroup) {
  auto job = make_job();
  ASSERT_TRUE(job);
  Pipe out;
  auto pid = job->spawn(shell("sleep 60 & echo $!; wait", out.write));
  ASSERT_TRUE(pid.has_value());
  out.close_write();
  int grandchild = std::stoi(out.read_line());
  job->kill_all();
  auto status = job->wait(*pid);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGKILL);
  EXPECT_TRUE(ends_soon(grandchild));
}

TEST(KillOnCloseJobTest, DestroyingTheJobKillsItsChildren) {
  auto job = make_job();
  ASSERT_TRUE(job);
  auto pid = job->spawn(shell("exec sleep 60", -1));
  ASSERT_TRUE(pid.has_value());
  job.reset();
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// A process killed outright gets no chance to run kill_all: its children die by the
// parent-death signal. The doomed process is a fork of this test that creates its own job.
TEST(KillOnCloseJobTest, ChildDiesWhenItsParentIsKilled) {
  Pipe report;
  pid_t doomed = ::fork();
  ASSERT_GE(doomed, 0);
  if (doomed == 0) {
    auto job = KillOnCloseJob::create();
    if (!job.has_value()) ::_exit(2);
    auto pid = (*job)->spawn(shell("exec sleep 60", -1));
    if (!pid.has_value()) ::_exit(3);
    std::string line = std::to_string(*pid) + "\n";
    if (::write(report.write, line.data(), line.size()) < 0) ::_exit(4);
    ::pause();
    ::_exit(0);
  }
  report.close_write();
  std::string line = report.read_line();
  ASSERT_FALSE(line.empty());
  int child = std::stoi(line);
  ::kill(doomed, SIGKILL);
  int status;
  ::waitpid(doomed, &status, 0);
  EXPECT_TRUE(ends_soon(child));
}

}  // namespace
}  // namespace telvo::platform
