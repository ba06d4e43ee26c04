#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include "fake_os.hpp"

extern char** environ;

namespace fake {

std::uint64_t own_pid() { return static_cast<std::uint64_t>(::getpid()); }

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void hold_project_lock(const std::filesystem::path& project) {
  std::filesystem::create_directories(project / "Temp");
  int fd = ::open((project / "Temp" / "UnityLockfile").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) (void)::flock(fd, LOCK_EX | LOCK_NB);  // kept open until exit
}

void start_stubborn_grandchild(const std::filesystem::path& pid_file) {
  if (::fork() == 0) {
    ::setsid();
    ::signal(SIGTERM, SIG_IGN);
    run_grandchild(pid_file);
  }
}

}  // namespace fake
