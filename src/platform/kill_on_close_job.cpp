#include "platform/kill_on_close_job.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

namespace telvo::platform {

namespace {

constexpr auto kReapInterval = std::chrono::milliseconds(500);

// Everything the child needs, prepared before fork: after fork only async-signal-safe calls.
struct PreparedSpawn {
  std::string program;
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string working_directory;
  int fds[3] = {-1, -1, -1};
  bool own_subreaper = false;
  int status_fd = -1;
};

std::optional<std::string> find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

[[noreturn]] void child_fail(int report_fd) {
  int error = errno;
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// The supervisor of an `own_subreaper` child: adopts the program's orphans, reports the
// program's wait status and lives until no descendant is left. Async-signal-safe calls only.
[[noreturn]] void supervise(const PreparedSpawn& spawn, int report_fd) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) child_fail(report_fd);
  pid_t supervisor = ::getpid();
  // vfork: this process waits for the exec anyway, and no copy of its memory is made.
  pid_t program = ::vfork();
  if (program < 0) child_fail(report_fd);
  if (program == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report_fd);
    if (::getppid() != supervisor) ::_exit(127);
    ::execve(spawn.program.c_str(), spawn.argv.data(), spawn.envp.data());
    child_fail(report_fd);
  }
  // Keep only the status descriptor: the standard streams and the exec report belong to the
  // program, and any descriptor inherited from the parent would hold someone else's pipe open.
  int status_fd = ::fcntl(spawn.status_fd, F_DUPFD, 3);
  if (status_fd < 0) ::_exit(127);
  for (int fd = 0; fd < 3; ++fd) ::close(fd);
  ::close_range(3, static_cast<unsigned>(status_fd) - 1, 0);
  ::close_range(static_cast<unsigned>(status_fd) + 1, ~0U, 0);
  int program_status = 0;
  for (;;) {
    int status = 0;
    pid_t ended = ::waitpid(-1, &status, 0);
    if (ended < 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: nothing of the run is left
    }
    if (ended == program) {
      program_status = status;
      ssize_t ignored = ::write(status_fd, &status, sizeof status);
      (void)ignored;
    }
  }
  ::_exit(WIFEXITED(program_status) ? WEXITSTATUS(program_status) : 1);
}

[[noreturn]] void run_child(const PreparedSpawn& spawn, pid_t parent, int report_fd) {
  ::setpgid(0, 0);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report_fd);
  if (::getppid() != parent) ::_exit(127);  // the parent died before the signal was armed
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  sigemptyset(&deflt.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &deflt, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Lift the sources above 2 first so that a source among 0..2 is not clobbered by dup2.
  int lifted[3];
  for (int i = 0; i < 3; ++i) {
    lifted[i] = ::fcntl(spawn.fds[i], F_DUPFD_CLOEXEC, 3);
    if (lifted[i] < 0) child_fail(report_fd);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(lifted[i], i) < 0) child_fail(report_fd);
  }
  if (!spawn.working_directory.empty() && ::chdir(spawn.working_directory.c_str()) != 0) {
    child_fail(report_fd);
  }
  if (spawn.own_subreaper) supervise(spawn, report_fd);
  ::execve(spawn.program.c_str(), spawn.argv.data(), spawn.envp.data());
  child_fail(report_fd);
}

std::vector<int> list_own_children() {
  std::vector<int> pids;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return pids;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/children");
    int pid;
    while (in >> pid) pids.push_back(pid);
  }
  ::closedir(tasks);
  return pids;
}

}  // namespace

struct KillOnCloseJob::Impl {
  std::mutex work_mutex;
  std::condition_variable work_ready;
  std::deque<std::function<void()>> work;
  bool stopping = false;
  std::thread spawner;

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
    for (int pid : list_own_children()) {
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

  Result<int, OsError> spawn_here(const PreparedSpawn& prepared) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return unexpected(OsError::last());
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
      OsError error = OsError::last();
      ::close(report[0]);
      ::close(report[1]);
      return unexpected(error);
    }
    if (pid == 0) {
      ::close(report[0]);
      run_child(prepared, parent, report[1]);
    }
    ::close(report[1]);
    ::setpgid(pid, pid);  // also from this side, so the group exists before we return
    int child_errno = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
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

  void kill_all() {
    std::lock_guard lock(registry_mutex);
    for (int group : groups) ::kill(-group, SIGKILL);
  }
};

KillOnCloseJob::KillOnCloseJob(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::shared_ptr<KillOnCloseJob>, OsError> KillOnCloseJob::create() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return unexpected(OsError::last());
  auto impl = std::make_unique<Impl>();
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
  std::string program = request.program.string();
  if (program.find('/') == std::string::npos) {
    auto found = find_in_path(program);
    if (!found) return unexpected(OsError::from_code(ENOENT));
    prepared->program = *found;
  } else {
    prepared->program = program;
  }
  prepared->strings.reserve(1 + request.arguments.size() + request.environment.size());
  prepared->strings.push_back(program);
  for (const auto& a : request.arguments) prepared->strings.push_back(a);
  for (const auto& e : request.environment) prepared->strings.push_back(e);
  std::size_t argc = 1 + request.arguments.size();
  for (std::size_t i = 0; i < argc; ++i) prepared->argv.push_back(prepared->strings[i].data());
  prepared->argv.push_back(nullptr);
  for (std::size_t i = argc; i < prepared->strings.size(); ++i) {
    prepared->envp.push_back(prepared->strings[i].data());
  }
  prepared->envp.push_back(nullptr);
  prepared->working_directory = request.working_directory.string();
  prepared->own_subreaper = request.own_subreaper;
  prepared->status_fd = request.status_fd;
  if (request.own_subreaper && request.status_fd < 0) return unexpected(OsError::from_code(EBADF));

  int null_fd = -1;
  const int wanted[3] = {request.stdin_fd, request.stdout_fd, request.stderr_fd};
  for (int i = 0; i < 3; ++i) {
    if (wanted[i] >= 0) {
      prepared->fds[i] = wanted[i];
      continue;
    }
    if (null_fd < 0) {
      null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null_fd < 0) return unexpected(OsError::last());
    }
    prepared->fds[i] = null_fd;
  }

  std::promise<Result<int, OsError>> promise;
  auto future = promise.get_future();
  {
    std::lock_guard lock(impl_->work_mutex);
    impl_->work.push_back([&promise, prepared, this] { promise.set_value(impl_->spawn_here(*prepared)); });
  }
  impl_->work_ready.notify_all();
  auto result = future.get();
  if (null_fd >= 0) ::close(null_fd);
  return result;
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

Result<std::optional<int>, OsError> KillOnCloseJob::try_wait(int pid) {
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return unexpected(OsError::last());
  if (rc == 0) return std::optional<int>();
  std::lock_guard lock(impl_->registry_mutex);
  impl_->direct_children.erase(pid);
  return std::optional<int>(status);
}

void KillOnCloseJob::kill_all() { impl_->kill_all(); }

}  // namespace telvo::platform
