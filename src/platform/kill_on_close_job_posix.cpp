#include "platform/kill_on_close_job.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/file.hpp"
#include "platform/environment.hpp"
#include "platform/process_children_posix.hpp"
#include "platform/run_supervisor_protocol.hpp"

namespace telvo::platform {

namespace {

constexpr auto kReapInterval = std::chrono::milliseconds(500);

constexpr const char* kSpawnHelperName = "telvo-spawn-helper";

// What the spawner thread hands to the spawn helper.
struct PreparedSpawn {
  std::string program;
  std::vector<std::string> arguments;  // argv0 first
  std::vector<std::string> environment;
  std::string working_directory;
  int fds[3] = {-1, -1, -1};
  int serve_socket = -1;  // a run supervisor's end of its socket pair, instead of a program
};

// The helper program sits beside this process's executable.
std::optional<std::string> spawn_helper_beside_executable() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const std::filesystem::path helper = executable.parent_path() / kSpawnHelperName;
  if (::access(helper.c_str(), X_OK) != 0) return std::nullopt;
  return helper.string();
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

struct KillOnCloseJob::Impl {
  std::mutex work_mutex;
  std::condition_variable work_ready;
  std::deque<std::function<void()>> work;
  bool stopping = false;
  std::thread spawner;

  std::string helper;  // the spawn helper's path

  std::mutex registry_mutex;
  std::set<int> direct_children;
  std::set<int> groups;

  void spawner_loop() {
    std::unique_lock lock(work_mutex);
    for (;;) {
      work_ready.wait_for(lock, kReapInterval, [&] { return stopping || !work.empty(); });
      while (!work.empty()) {
        auto item = std::move(work.front());
        work.pop_front();
        lock.unlock();
        item();
        lock.lock();
      }
      if (stopping) return;
      lock.unlock();
      reap_adopted();
      lock.lock();
    }
  }

  // Reaps children of this process that the job adopted (members of its groups that are not
  // the direct children their owners wait for) and forgets groups that have emptied.
  void reap_adopted() {
    std::lock_guard lock(registry_mutex);
    for (int pid : child_processes_of(::getpid())) {
      if (direct_children.count(pid) != 0) continue;
      pid_t group = ::getpgid(pid);
      if (group < 0 || groups.count(group) == 0) continue;
      int status;
      ::waitpid(pid, &status, WNOHANG);
    }
    prune_groups_locked();
  }

  void prune_groups_locked() {
    for (auto it = groups.begin(); it != groups.end();) {
      if (direct_children.count(*it) == 0 && ::kill(-*it, 0) != 0 && errno == ESRCH) {
        it = groups.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Starts the helper with posix_spawn (no copy of this process), in a new process group, with
  // default signal dispositions and an empty mask; the descriptors it is given stay open across
  // its exec only. Returns once the program runs or failed to start.
  Result<int, OsError> spawn_here(PreparedSpawn& prepared) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return unexpected(OsError::last());
    core::File report_read(report[0]);
    core::File report_write(report[1]);
    std::vector<std::string> arguments;
    if (prepared.serve_socket >= 0) {
      arguments = {helper, run_supervisor::kServeFlag, std::to_string(::getpid()),
                   std::to_string(prepared.serve_socket)};
    } else {
      arguments = {helper,
                   std::to_string(::getpid()),
                   std::to_string(report[1]),
                   std::to_string(prepared.fds[0]),
                   std::to_string(prepared.fds[1]),
                   std::to_string(prepared.fds[2]),
                   prepared.working_directory,
                   prepared.program};
      arguments.insert(arguments.end(), prepared.arguments.begin(), prepared.arguments.end());
    }
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(prepared.environment);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    int rc = 0;
    // A dup2 onto itself clears close-on-exec in the helper only.
    for (int fd : {report[1], prepared.fds[0], prepared.fds[1], prepared.fds[2], prepared.serve_socket}) {
      if (fd >= 0 && rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, fd, fd);
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    if (rc == 0) rc = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                                  POSIX_SPAWN_SETSIGMASK);
    if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attributes, 0);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attributes, &all);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attributes, &none);
    pid_t pid = -1;
    if (rc == 0) rc = ::posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    (void)report_write.close();
    if (rc != 0) return unexpected(OsError::from_code(rc));
    int child_errno = 0;
    ssize_t n;
    do {
      n = ::read(report_read.descriptor(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    (void)report_read.close();
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return unexpected(OsError::from_code(child_errno));
    }
    std::lock_guard lock(registry_mutex);
    direct_children.insert(pid);
    groups.insert(pid);
    return static_cast<int>(pid);
  }

  // Every start happens on the spawner thread (see the parent-death signal in the header).
  Result<int, OsError> spawn_on_spawner(std::shared_ptr<PreparedSpawn> prepared) {
    std::promise<Result<int, OsError>> promise;
    auto future = promise.get_future();
    {
      std::lock_guard lock(work_mutex);
      work.push_back([&promise, prepared, this] { promise.set_value(spawn_here(*prepared)); });
    }
    work_ready.notify_all();
    return future.get();
  }

  void kill_all() {
    std::lock_guard lock(registry_mutex);
    for (int group : groups) ::kill(-group, SIGKILL);
  }
};

KillOnCloseJob::KillOnCloseJob(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::shared_ptr<KillOnCloseJob>, OsError> KillOnCloseJob::create() {
  auto helper = spawn_helper_beside_executable();
  if (!helper) {
    return unexpected(OsError{ENOENT, std::string(kSpawnHelperName) + " is missing beside this program"});
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return unexpected(OsError::last());
  auto impl = std::make_unique<Impl>();
  impl->helper = std::move(*helper);
  try {
    impl->spawner = std::thread([raw = impl.get()] { raw->spawner_loop(); });
  } catch (const std::system_error& error) {
    return unexpected(OsError::from_code(error.code().value()));
  }
  return std::shared_ptr<KillOnCloseJob>(new KillOnCloseJob(std::move(impl)));
}

KillOnCloseJob::~KillOnCloseJob() {
  impl_->kill_all();
  {
    std::lock_guard lock(impl_->work_mutex);
    impl_->stopping = true;
  }
  impl_->work_ready.notify_all();
  if (impl_->spawner.joinable()) impl_->spawner.join();
}

Result<int, OsError> KillOnCloseJob::spawn(const SpawnRequest& request) {
  auto prepared = std::make_shared<PreparedSpawn>();
  TELVO_TRY(prepared->program, resolve_program_path(request.program));
  prepared->arguments.reserve(1 + request.arguments.size());
  prepared->arguments.push_back(request.program.string());
  prepared->arguments.insert(prepared->arguments.end(), request.arguments.begin(), request.arguments.end());
  prepared->environment = request.environment;
  prepared->working_directory = request.working_directory.string();

  core::File null_file;
  const int wanted[3] = {request.stdin_fd, request.stdout_fd, request.stderr_fd};
  for (int i = 0; i < 3; ++i) {
    if (wanted[i] >= 0) {
      prepared->fds[i] = wanted[i];
      continue;
    }
    if (!null_file.is_open()) {
      null_file = core::File(::open("/dev/null", O_RDWR | O_CLOEXEC));
      if (!null_file.is_open()) return unexpected(OsError::last());
    }
    prepared->fds[i] = null_file.descriptor();
  }
  return impl_->spawn_on_spawner(std::move(prepared));  // /dev/null is closed once it is spawned
}

Result<int, OsError> KillOnCloseJob::wait(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return unexpected(OsError::last());
  }
  std::lock_guard lock(impl_->registry_mutex);
  impl_->direct_children.erase(pid);
  return status;
}

Result<int, OsError> KillOnCloseJob::start_run_supervisor(int socket_fd) {
  auto prepared = std::make_shared<PreparedSpawn>();
  prepared->serve_socket = socket_fd;
  return impl_->spawn_on_spawner(std::move(prepared));
}

void KillOnCloseJob::kill_all() { impl_->kill_all(); }

Result<std::string, OsError> resolve_program_path(const std::filesystem::path& program) {
  std::string text = program.string();
  if (text.find('/') != std::string::npos) return text;
  // Empty and relative PATH entries are skipped: a bare name never runs a program from the
  // working folder.
  auto found = find_program_on_path(text, system_environment());
  if (!found) return unexpected(OsError::from_code(ENOENT));
  return found->string();
}

}  // namespace telvo::platform
