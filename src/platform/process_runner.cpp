#include "platform/process_runner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <system_error>
#include <thread>

#include "core/encoding.hpp"
#include "platform/kill_on_close_job.hpp"

extern char** environ;

namespace telvo::platform {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr auto kDrainLimit = std::chrono::seconds(5);
constexpr std::size_t kReadPiece = 8 * 1024;

core::IoError io_error(const OsError& e) { return core::IoError{core::IoErrc::Os, e.code, e.message}; }

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One descriptor, closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Result<std::pair<Fd, Fd>, OsError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(OsError::last());
  return std::pair<Fd, Fd>{Fd(fds[0]), Fd(fds[1])};
}

struct Captured {
  std::string kept;
  bool truncated = false;
};

// Reads a pipe to its end, keeping at most `limit` bytes.
void read_capped(int fd, std::uint64_t limit, Captured& out) {
  char buffer[kReadPiece];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::size_t room = out.kept.size() < limit ? static_cast<std::size_t>(limit - out.kept.size()) : 0;
    std::size_t take = std::min(room, static_cast<std::size_t>(n));
    out.kept.append(buffer, take);
    if (take < static_cast<std::size_t>(n)) out.truncated = true;
  }
}

std::string finish_text(const Captured& c) {
  std::string text = core::utf8_lossy(c.kept);
  if (c.truncated) text += "\n...[truncated]";
  return text;
}

std::vector<int> children_of(int pid) {
  std::vector<int> pids;
  std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = ::opendir(base.c_str());
  if (tasks == nullptr) return pids;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(base + "/" + entry->d_name + "/children");
    int child;
    while (in >> child) pids.push_back(child);
  }
  ::closedir(tasks);
  return pids;
}

// SIGKILL to every descendant of the supervisor (never the supervisor itself). Orphans are
// re-parented to it, so walking its tree finds every process the run started.
void kill_descendants(int supervisor) {
  std::vector<int> pending = children_of(supervisor);
  while (!pending.empty()) {
    int pid = pending.back();
    pending.pop_back();
    ::kill(pid, SIGSTOP);  // no more forks while its children are listed
    for (int child : children_of(pid)) pending.push_back(child);
    ::kill(pid, SIGKILL);
  }
}

bool readable_within(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  int rc = ::poll(&p, 1, static_cast<int>(wait.count()));
  return rc > 0;
}

}  // namespace

const std::vector<std::string>& child_environment_scrub_list() {
  static const std::vector<std::string> names = {
      "GITHUB_TOKEN",          "GH_TOKEN",           "GH_ENTERPRISE_TOKEN",   "GIT_TOKEN",
      "NPM_TOKEN",             "NODE_AUTH_TOKEN",    "CARGO_REGISTRY_TOKEN",  "AWS_ACCESS_KEY_ID",
      "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",  "AZURE_CLIENT_SECRET",   "GOOGLE_APPLICATION_CREDENTIALS",
      "OPENAI_API_KEY",        "ANTHROPIC_API_KEY"};
  return names;
}

ProcessSpec new_process_spec() {
  ProcessSpec spec;
  spec.env_remove = child_environment_scrub_list();
  return spec;
}

std::vector<std::string> child_environment(const std::vector<std::string>& env_remove,
                                           const std::map<std::string, std::string>& env_set) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool removed = false;
    for (const auto& r : env_remove) removed = removed || equal_ascii_nocase(name, r);
    if (!removed && env_set.count(std::string(name)) == 0) env.emplace_back(entry);
  }
  for (const auto& [name, value] : env_set) env.push_back(name + "=" + value);
  return env;
}

SystemProcessRunner::SystemProcessRunner(std::shared_ptr<KillOnCloseJob> job) : job_(std::move(job)) {}

Result<ProcessOutcome, core::IoError> SystemProcessRunner::run_process_cancellable(
    const ProcessSpec& spec, const IsCancelled& is_cancelled) {
  if (!job_) return unexpected(core::IoError::of(core::IoErrc::InvalidInput, "no kill-on-close job to run in"));
  TELVO_TRY_MAP(auto out_pipe, make_pipe(), io_error);
  TELVO_TRY_MAP(auto err_pipe, make_pipe(), io_error);
  TELVO_TRY_MAP(auto status_pipe, make_pipe(), io_error);

  SpawnRequest request;
  request.program = spec.program;
  request.arguments = spec.args;
  request.environment = child_environment(spec.env_remove, spec.env_set);
  if (spec.working_dir) request.working_directory = *spec.working_dir;
  request.stdout_fd = out_pipe.second.get();
  request.stderr_fd = err_pipe.second.get();
  request.own_subreaper = true;
  request.status_fd = status_pipe.second.get();
  auto spawned = job_->spawn(request);
  out_pipe.second.reset();
  err_pipe.second.reset();
  status_pipe.second.reset();
  if (!spawned) return unexpected(io_error(spawned.error()));
  const int supervisor = *spawned;

  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, supervisor, 0)));
  if (pidfd.get() < 0) {
    OsError error = OsError::last();
    ::kill(supervisor, SIGKILL);
    (void)job_->wait(supervisor);
    return unexpected(io_error(error));
  }

  Captured out_capture, err_capture;
  std::thread out_reader, err_reader;
  try {
    out_reader = std::thread(read_capped, out_pipe.first.get(), spec.max_output_bytes, std::ref(out_capture));
    err_reader = std::thread(read_capped, err_pipe.first.get(), spec.max_output_bytes, std::ref(err_capture));
  } catch (const std::system_error&) {
    kill_descendants(supervisor);
    ::kill(supervisor, SIGKILL);
    if (out_reader.joinable()) out_reader.join();
    (void)job_->wait(supervisor);
    return unexpected(core::IoError::of(core::IoErrc::Os, "failed to spawn thread"));
  }

  ProcessOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + spec.timeout;
  for (;;) {
    if (readable_within(status_pipe.first.get(), std::chrono::milliseconds(0))) {
      int status = 0;
      ssize_t n;
      do {
        n = ::read(status_pipe.first.get(), &status, sizeof status);
      } while (n < 0 && errno == EINTR);
      if (n == static_cast<ssize_t>(sizeof status) && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
      break;
    }
    if (is_cancelled()) {
      outcome.cancelled = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      outcome.timed_out = true;
      break;
    }
    // The status pipe wakes the wait at once when the program ends.
    readable_within(status_pipe.first.get(), kPollInterval);
  }

  // End whatever the run left behind and wait for the supervisor to see the last one go.
  const auto drain_deadline = std::chrono::steady_clock::now() + kDrainLimit;
  for (;;) {
    kill_descendants(supervisor);
    if (readable_within(pidfd.get(), kPollInterval)) {
      outcome.tree_ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= drain_deadline) break;
  }
  if (!outcome.tree_ended) ::kill(supervisor, SIGKILL);
  (void)job_->wait(supervisor);

  out_reader.join();
  err_reader.join();
  outcome.stdout_text = finish_text(out_capture);
  outcome.stderr_text = finish_text(err_capture);
  outcome.output_truncated = out_capture.truncated || err_capture.truncated;
  return outcome;
}

}  // namespace telvo::platform
