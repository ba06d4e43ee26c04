#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/killed_child.hpp"

extern char** environ;

namespace telvo::testing {

KilledChild run_then_kill(const std::filesystem::path& program, const std::vector<std::string>& args,
                          std::size_t lines) {
  KilledChild child;
  int out[2];
  if (::pipe(out) != 0) {
    child.end = "pipe failed";
    return child;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    child.end = "cannot start " + words[0];
    return child;
  }
  std::string pending;
  char buffer[4096];
  while (child.lines.size() < lines) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    take_lines(pending, child.lines);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  child.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  child.end = "wait status " + std::to_string(status);
  return child;
}

}  // namespace telvo::testing
