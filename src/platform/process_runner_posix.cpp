#include "platform/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/encoding.hpp"
#include "core/file.hpp"
#include "core/file_descriptor_posix.hpp"
#include "platform/capped_output.hpp"
#include "platform/kill_on_close_job.hpp"
#include "platform/process_children_posix.hpp"
#include "platform/run_supervisor_protocol.hpp"

namespace telvo::platform {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr auto kDrainLimit = std::chrono::seconds(5);

Result<std::pair<core::File, core::File>, OsError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(OsError::last());
  return std::pair<core::File, core::File>{core::File(fds[0]), core::File(fds[1])};
}

// Reads a pipe to its end on a reader thread, keeping at most `limit` bytes.
void read_capped(int fd, std::uint64_t limit, CapturedOutput& out) { out = read_capped_output(fd, limit); }

// SIGKILL to every descendant of the supervisor (never the supervisor itself). Orphans are
// re-parented to it, so walking its tree finds every process the run started.
void kill_descendants(int supervisor) {
  std::vector<int> pending = child_processes_of(supervisor);
  while (!pending.empty()) {
    int pid = pending.back();
    pending.pop_back();
    ::kill(pid, SIGSTOP);  // no more forks while its children are listed
    for (int child : child_processes_of(pid)) pending.push_back(child);
    ::kill(pid, SIGKILL);
  }
}

// The request datagram of a run (see platform/run_supervisor_protocol.hpp).
Result<std::string, OsError> run_request(const ProcessSpec& spec, const std::string& program) {
  TELVO_TRY(const std::vector<std::string> environment, child_environment(spec.env_remove, spec.env_set));
  std::string request;
  auto add = [&](std::string_view text) {
    request.append(text);
    request.push_back('\0');
  };
  add(spec.working_dir ? spec.working_dir->string() : std::string());
  add(program);
  add(std::to_string(1 + spec.args.size()));
  add(spec.program.string());
  for (const auto& a : spec.args) add(a);
  for (const auto& e : environment) add(e);
  return request;
}

bool send_run_request(int socket_fd, const std::string& request, const int streams[3]) {
  iovec data{const_cast<char*>(request.data()), request.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(3 * sizeof(int));
  std::memcpy(CMSG_DATA(c), streams, 3 * sizeof(int));
  ssize_t sent;
  do {
    sent = ::sendmsg(socket_fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(request.size());
}

// The next reply; none when the supervisor is gone or the message is not one.
std::optional<run_supervisor::ReplyMessage> receive_reply(int socket_fd) {
  run_supervisor::ReplyMessage reply{};
  ssize_t n;
  do {
    n = ::recv(socket_fd, &reply, sizeof reply, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof reply)) return std::nullopt;
  return reply;
}

bool readable_within(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  int rc = ::poll(&p, 1, static_cast<int>(wait.count()));
  return rc > 0;
}

}  // namespace

SystemProcessRunner::SystemProcessRunner(std::shared_ptr<KillOnCloseJob> job) : job_(std::move(job)) {}

SystemProcessRunner::~SystemProcessRunner() {
  std::lock_guard lock(idle_mutex_);
  for (const Supervisor& s : idle_) {
    (void)core::posix::UniqueDescriptor(s.socket).close();  // its supervisor exits when the socket closes
    (void)job_->wait(s.pid);
  }
}

Result<SystemProcessRunner::Supervisor, core::IoError> SystemProcessRunner::take_supervisor() {
  {
    std::lock_guard lock(idle_mutex_);
    if (!idle_.empty()) {
      Supervisor s = idle_.back();
      idle_.pop_back();
      return s;
    }
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    return unexpected(io_error_of(OsError::last()));
  }
  core::posix::UniqueDescriptor ours(pair[0]), theirs(pair[1]);
  auto started = job_->start_run_supervisor(theirs.get());
  theirs.reset();
  if (!started) return unexpected(io_error_of(started.error()));
  return Supervisor{*started, ours.release()};
}

void SystemProcessRunner::keep_supervisor(Supervisor supervisor) {
  std::lock_guard lock(idle_mutex_);
  idle_.push_back(supervisor);
}

void SystemProcessRunner::discard_supervisor(Supervisor supervisor) {
  ::kill(supervisor.pid, SIGKILL);
  (void)core::posix::UniqueDescriptor(supervisor.socket).close();
  (void)job_->wait(supervisor.pid);
}

Result<ProcessOutcome, core::IoError> SystemProcessRunner::run_process_cancellable(
    const ProcessSpec& spec, const IsCancelled& is_cancelled) {
  if (!job_) return unexpected(core::IoError::of(core::IoErrc::InvalidInput, "no kill-on-close job to run in"));
  TELVO_TRY_MAP(const std::string program, resolve_program_path(spec.program), io_error_of);
  TELVO_TRY_MAP(const std::string request, run_request(spec, program), io_error_of);
  if (request.size() > run_supervisor::kMaxRequestBytes) return unexpected(io_error_of(OsError::from_code(E2BIG)));
  TELVO_TRY_MAP(auto out_pipe, make_pipe(), io_error_of);
  TELVO_TRY_MAP(auto err_pipe, make_pipe(), io_error_of);
  core::File null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd.is_open()) return unexpected(io_error_of(OsError::last()));

  // An idle supervisor may have been killed since its last run: then the run takes a new one. A
  // supervisor gone before it answered had not started the program, or the program died with it
  // (parent-death signal).
  const int streams[3] = {null_fd.descriptor(), out_pipe.second.descriptor(), err_pipe.second.descriptor()};
  Supervisor supervisor;
  std::optional<run_supervisor::ReplyMessage> first;
  for (int attempt = 0; attempt < 2 && !first; ++attempt) {
    TELVO_TRY(supervisor, take_supervisor());
    if (send_run_request(supervisor.socket, request, streams)) first = receive_reply(supervisor.socket);
    if (!first) discard_supervisor(supervisor);
  }
  if (!first) return unexpected(io_error_of(OsError::from_code(EPIPE)));
  (void)out_pipe.second.close();
  (void)err_pipe.second.close();
  (void)null_fd.close();
  if (first->kind != run_supervisor::Reply::started) {
    // An exec failure leaves the supervisor idle again.
    const bool idle_again = first->kind == run_supervisor::Reply::exec_failed;
    if (idle_again) {
      keep_supervisor(supervisor);
    } else {
      discard_supervisor(supervisor);
    }
    return unexpected(io_error_of(OsError::from_code(idle_again ? first->value : EPROTO)));
  }

  CapturedOutput out_capture, err_capture;
  std::thread out_reader, err_reader;
  try {
    out_reader = std::thread(read_capped, out_pipe.first.descriptor(), spec.max_output_bytes, std::ref(out_capture));
    err_reader = std::thread(read_capped, err_pipe.first.descriptor(), spec.max_output_bytes, std::ref(err_capture));
  } catch (const std::system_error&) {
    kill_descendants(supervisor.pid);
    discard_supervisor(supervisor);
    if (out_reader.joinable()) out_reader.join();
    return unexpected(core::IoError::of(core::IoErrc::Os, "failed to spawn thread"));
  }

  ProcessOutcome outcome;
  bool broken = false;  // the supervisor is gone or said something out of turn
  auto take_reply = [&](run_supervisor::Reply expected) {
    auto reply = receive_reply(supervisor.socket);
    if (!reply) {
      broken = true;
      return false;
    }
    if (reply->kind == run_supervisor::Reply::program_ended && WIFEXITED(reply->value)) {
      outcome.exit_code = WEXITSTATUS(reply->value);
    }
    return reply->kind == expected;
  };
  // The supervisor's report wakes the wait at once when the program ends.
  const RunWaitEnd end = wait_for_run_end([&] { return readable_within(supervisor.socket, std::chrono::milliseconds(0)); },
                                          [&] { readable_within(supervisor.socket, kPollInterval); }, is_cancelled,
                                          std::chrono::steady_clock::now() + spec.timeout);
  bool program_ended = false;
  if (end == RunWaitEnd::ended) program_ended = take_reply(run_supervisor::Reply::program_ended);
  outcome.cancelled = end == RunWaitEnd::cancelled;
  outcome.timed_out = end == RunWaitEnd::timed_out;

  // End whatever the run left behind and wait for the supervisor to see the last one go.
  const auto drain_deadline = std::chrono::steady_clock::now() + kDrainLimit;
  while (!broken) {
    kill_descendants(supervisor.pid);
    if (readable_within(supervisor.socket, kPollInterval)) {
      if (!program_ended) {
        program_ended = take_reply(run_supervisor::Reply::program_ended);
        continue;
      }
      outcome.tree_ended = take_reply(run_supervisor::Reply::tree_ended);
      if (outcome.tree_ended) break;
      broken = true;
      continue;
    }
    if (std::chrono::steady_clock::now() >= drain_deadline) break;
  }
  if (outcome.tree_ended) {
    keep_supervisor(supervisor);
  } else {
    discard_supervisor(supervisor);
  }

  out_reader.join();
  err_reader.join();
  set_captured_output(outcome, out_capture, err_capture);
  return outcome;
}

}  // namespace telvo::platform
