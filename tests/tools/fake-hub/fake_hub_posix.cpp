#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

#include "fake_hub_os.hpp"

extern char** environ;

namespace fake_hub {

std::filesystem::path own_program() { return std::filesystem::read_symlink("/proc/self/exe"); }

std::uint64_t own_pid() { return static_cast<std::uint64_t>(::getpid()); }

void start_program(const std::filesystem::path& program) {
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  (void)::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
}

void end_with_parent() { (void)::prctl(PR_SET_PDEATHSIG, SIGKILL); }

}  // namespace fake_hub
