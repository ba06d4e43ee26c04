#include "provider_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "provider_process_system.hpp"
#include "support/wait_notes.hpp"

namespace telvo::testing {

std::filesystem::path provider_executable() {
  const char* dir = std::getenv("TELVO_TEST_BIN_DIR");
  return std::filesystem::path(dir != nullptr ? dir : "build/bin") / "kelm-provider";
}

std::filesystem::path fake_unity_executable() { return provider_executable().parent_path() / "fake_unity"; }

std::filesystem::path editor_program_name() { return "Unity"; }

void add_system_environment(std::map<std::string, std::string>& env) {
  const char* path = std::getenv("PATH");
  env["PATH"] = path != nullptr ? path : "/usr/bin:/bin";
}

std::string_view broken_pipe_text() { return "Broken pipe"; }


ProviderProcess::ProviderProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
                                 const std::filesystem::path& working_folder, bool own_process_group,
                                 MissingStreams missing, bool /*own_console: no consoles here*/) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int ends[] = {in[0], out[1], err[1]};
  const bool gone[] = {missing.input, missing.output, missing.error};
  for (int fd = 0; fd < 3; ++fd) {
    if (gone[fd]) {
      posix_spawn_file_actions_addclose(&actions, fd);
    } else {
      posix_spawn_file_actions_adddup2(&actions, ends[fd], fd);
    }
  }
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  // Absolute: a relative program name would be looked up from the child's working folder.
  std::string program = std::filesystem::absolute(provider_executable()).string();
  std::vector<std::string> strings;
  strings.push_back(program);
  for (auto& a : args) strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_process_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  stderr_fd_ = err[0];
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << rc;
    pid_ = -1;
  }
}

ProviderProcess::~ProviderProcess() {
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool ProviderProcess::send(std::string_view bytes) {
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  bool ok = true;
  while (!bytes.empty()) {
    ssize_t n = ::write(stdin_fd_, bytes.data(), bytes.size());
    if (n <= 0) {
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  return ok;
}

void ProviderProcess::close_input() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void ProviderProcess::close_output() {
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  stdout_fd_ = -1;
}

bool ProviderProcess::read_output(std::chrono::steady_clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (left.count() <= 0 || stdout_fd_ < 0) return false;
  pollfd p{stdout_fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
  if (n <= 0) return false;
  out_buffer_.append(buf, static_cast<std::size_t>(n));
  return true;
}

int ProviderProcess::wait_exit() {
  if (exit_code_) return *exit_code_;
  // Bounded by the test watchdog, which names this wait.
  ::telvo::testing::WaitNote note("the provider (pid " + std::to_string(pid_) + ") to exit");
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return -1000;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return *exit_code_;
}

std::optional<int> ProviderProcess::wait_exit_for(std::chrono::milliseconds deadline) {
  if (exit_code_) return exit_code_;
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return exit_code_;
    }
    if (done < 0) return -1000;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

const std::string& ProviderProcess::stderr_text() {
  if (!err_read_) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(stderr_fd_, buf, sizeof buf)) > 0) err_text_.append(buf, static_cast<std::size_t>(n));
    err_read_ = true;
  }
  return err_text_;
}

}  // namespace telvo::testing
