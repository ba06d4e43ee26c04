// telvo-spawn-helper: the first process of every child the kill-on-close job starts.
//
// The job starts this small program with posix_spawn, which neither copies the job's process
// nor makes it fault on its own memory afterwards (a fork of a large, busy process costs
// milliseconds). Here it prepares the child and becomes it:
//   - arms the parent-death signal and checks that the job's process is still its parent;
//   - puts the given descriptors on the standard streams;
//   - changes to the working folder;
//   - executes the program, or, for a supervised start, becomes the program's subreaper:
//     it adopts every orphaned descendant of the program, writes the program's wait status to
//     the status descriptor and exits once no descendant is left.
// A failure before the program runs is written as an errno value (an int) to the report
// descriptor, which closes on the program's exec; the job reads it as the spawn's error.
//
// Arguments: parent-pid report-fd stdin-fd stdout-fd stderr-fd status-fd|-1 working-folder|""
//            program argv0 [args...]; the environment is the program's.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kFixedArguments = 8;  // up to and including the program; argv0 follows

bool parse_int(const char* text, long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && out >= -1 && out <= INT_MAX;
}

[[noreturn]] void fail(int report_fd) {
  const int error = errno;
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// A close-on-exec copy above the standard streams, so that the dup2s onto 0..2 cannot clobber
// a source that happens to be one of them.
int lift(int fd, int report_fd) {
  const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) fail(report_fd);
  return lifted;
}

[[noreturn]] void supervise(const char* program, char** argv, char** envp, int status_fd, int report_fd) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail(report_fd);
  const pid_t supervisor = ::getpid();
  // vfork: this process waits for the exec anyway, and no copy of its memory is made.
  const pid_t child = ::vfork();
  if (child < 0) fail(report_fd);
  if (child == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(report_fd);
    if (::getppid() != supervisor) ::_exit(127);
    ::execve(program, argv, envp);
    fail(report_fd);
  }
  // Keep only the status descriptor: the standard streams and the report belong to the
  // program, and any other descriptor would hold someone else's pipe open.
  for (int fd = 0; fd < 3; ++fd) ::close(fd);
  ::close_range(3, static_cast<unsigned>(status_fd) - 1, 0);
  ::close_range(static_cast<unsigned>(status_fd) + 1, ~0U, 0);
  int program_status = 0;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, 0);
    if (ended < 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: nothing of the run is left
    }
    if (ended == child) {
      program_status = status;
      ssize_t ignored = ::write(status_fd, &status, sizeof status);
      (void)ignored;
    }
  }
  ::_exit(WIFEXITED(program_status) ? WEXITSTATUS(program_status) : 1);
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  long numbers[6];
  bool valid = argc > kFixedArguments + 1;
  for (int i = 0; valid && i < 6; ++i) valid = parse_int(argv[1 + i], numbers[i]);
  if (!valid || numbers[0] <= 0 || numbers[1] < 0 || numbers[2] < 0 || numbers[3] < 0 || numbers[4] < 0) {
    std::fputs("telvo-spawn-helper: started by the kill-on-close job only\n", stderr);
    return 2;
  }
  const int raw_report = static_cast<int>(numbers[1]);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(raw_report);
  if (::getppid() != static_cast<pid_t>(numbers[0])) ::_exit(127);  // the parent died first

  const int report_fd = lift(raw_report, raw_report);
  int streams[3];
  for (int i = 0; i < 3; ++i) streams[i] = lift(static_cast<int>(numbers[2 + i]), report_fd);
  const bool supervised = numbers[5] >= 0;
  const int status_fd = supervised ? lift(static_cast<int>(numbers[5]), report_fd) : -1;
  for (int i = 0; i < 3; ++i) {
    if (::dup2(streams[i], i) < 0) fail(report_fd);
    ::close(streams[i]);
  }
  // The sources came open across the exec for this program only: close them on the next one.
  for (int i = 1; i < 6; ++i) {
    if (numbers[i] > 2) ::fcntl(static_cast<int>(numbers[i]), F_SETFD, FD_CLOEXEC);
  }
  const char* working_folder = argv[7];
  if (*working_folder != '\0' && ::chdir(working_folder) != 0) fail(report_fd);

  const char* program = argv[kFixedArguments];
  char** program_argv = argv + kFixedArguments + 1;
  if (supervised) supervise(program, program_argv, envp, status_fd, report_fd);
  ::execve(program, program_argv, envp);
  fail(report_fd);
}
