#include "platform/detached_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/kill_on_close_job.hpp"
#include "platform/process_runner.hpp"

namespace telvo::platform {

Result<std::uint32_t, core::IoError> launch_detached(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const std::vector<std::string>& env_remove,
                                                     const std::optional<std::filesystem::path>& working_dir) {
  TELVO_TRY_MAP(std::vector<std::string> env, child_environment(env_remove, {}), io_error_of);
  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  if (working_dir) posix_spawn_file_actions_addchdir_np(&actions, working_dir->c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv_text[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return unexpected(core::IoError::from_errno(rc));
  // The editor is this process's child: reap it whenever it ends.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<std::uint32_t>(pid);
}

Result<std::uint32_t, core::IoError> launch_in_job(const std::shared_ptr<KillOnCloseJob>& job,
                                                   const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const std::vector<std::string>& env_remove,
                                                   const std::optional<std::filesystem::path>& working_dir) {
  if (!job) return unexpected(core::IoError::of(core::IoErrc::InvalidInput, "no kill-on-close job to start in"));
  SpawnRequest request;
  request.program = program;
  request.arguments = args;
  TELVO_TRY_MAP(request.environment, child_environment(env_remove, {}), io_error_of);
  if (working_dir) request.working_directory = *working_dir;
  auto started = job->spawn(request);
  if (!started) return unexpected(io_error_of(started.error()));
  // The waiter holds the job: the job outlives every program it has to end.
  std::thread([job, pid = *started] { (void)job->wait(pid); }).detach();
  return static_cast<std::uint32_t>(*started);
}

Result<std::uint32_t, core::IoError> launch_package_application(const std::shared_ptr<KillOnCloseJob>&,
                                                                std::string_view,
                                                                const std::vector<std::string>&) {
  return unexpected(core::IoError::of(core::IoErrc::InvalidInput, "an application package cannot be started on this system"));
}

}  // namespace telvo::platform
