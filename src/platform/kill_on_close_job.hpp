// The kill-on-close job: every child process that the system starts goes through it, so that
// the children die with this process.
//
// Windows: this process joins a job object with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
// (`CreateJobObjectW`, `SetInformationJobObject`, `AssignProcessToJobObject`) and holds it for
// the rest of its life, so every process it starts, and theirs, ends with it however it ends.
// Children of `spawn` start suspended, join a nested kill-on-close job of this object and then
// run; `kill_all` ends that job (`TerminateJobObject`), never this process.
//
// Linux stand-in for a Windows job object with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE:
//   - `create` makes this process a child subreaper, so orphaned descendants are re-parented to
//     it instead of escaping to init;
//   - each child leads a process group of its own and gets PR_SET_PDEATHSIG(SIGKILL), so it is
//     killed when this process dies, even by a signal. The parent-death signal fires when the
//     *thread* that started the child exits, so every start happens on one long-lived spawner
//     thread owned by the job, never on a short-lived task thread;
//   - children start as telvo-spawn-helper (beside this process's executable) through posix_spawn,
//     which sets them up and executes the program: this process is never forked, so a start
//     costs the same whatever its size;
//   - `kill_all` (called on every orderly way out, and by the destructor) kills each recorded
//     process group, which takes the grandchildren that stayed in their parent's group along;
//   - the spawner thread also reaps adopted orphans that belong to the job's groups, so they do
//     not linger as zombies. Children started outside the job are never touched.
// Limits: a descendant that moves to a process group or session of its own and outlives its
// parent escapes `kill_all` (it still cannot escape re-parenting to this process), unless it
// runs under a run supervisor (`start_run_supervisor`), which adopts such descendants so that
// the caller can find and end them (see platform/process_runner.hpp).
//
// Thread-safe: any thread may spawn, wait and kill. Children get the default signal
// dispositions and an empty signal mask, whatever this process uses.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform {

struct SpawnRequest {
  // An absolute or relative path, or a bare name looked up in this process's PATH.
  std::filesystem::path program;
  std::vector<std::string> arguments;   // after the program name
  std::vector<std::string> environment; // the child's complete environment, "NAME=value"
  std::filesystem::path working_directory;  // empty: this process's
  // Descriptors for the child's standard streams (the C runtime's on Windows); -1 connects the
  // null device.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

class KillOnCloseJob {
 public:
  // Fails with the system's error when the subreaper flag cannot be set or the spawner thread
  // cannot start, and with ENOENT when telvo-spawn-helper is not beside the executable (Linux);
  // with the error of the job calls (Windows).
  static Result<std::shared_ptr<KillOnCloseJob>, OsError> create();

  ~KillOnCloseJob();
  KillOnCloseJob(const KillOnCloseJob&) = delete;
  KillOnCloseJob& operator=(const KillOnCloseJob&) = delete;

  // Starts a child in the job and returns its process id. An exec failure is reported here
  // (with the exec's error), not as an exit status.
  Result<int, OsError> spawn(const SpawnRequest& request);

  // Waits for a child of `spawn` to end and returns its wait status (see waitpid; on Windows its
  // exit code).
  Result<int, OsError> wait(int pid);

  // Starts a run supervisor serving `socket_fd` (one end of a SOCK_SEQPACKET socket pair,
  // close-on-exec on this side): a child of the job in a group of its own that is a subreaper
  // and starts one program at a time (platform/run_supervisor_protocol.hpp). It exits when the
  // other end closes. Linux only (ERROR_NOT_SUPPORTED on Windows, whose runs use job objects).
  Result<int, OsError> start_run_supervisor(int socket_fd);

  // SIGKILL to every process group of the job that still has members (on Windows: ends every
  // process of the children's job).
  void kill_all();

  struct Impl;

 private:
  explicit KillOnCloseJob(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// `program` itself when it holds a "/" (on Windows also a '\' or ':'), else the first executable
// of that name in an absolute folder of this process's PATH (ENOENT, ERROR_FILE_NOT_FOUND on
// Windows, when there is none). UTF-8.
Result<std::string, OsError> resolve_program_path(const std::filesystem::path& program);

}  // namespace telvo::platform
