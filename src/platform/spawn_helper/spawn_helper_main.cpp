// telvo-spawn-helper: the first process of every child the kill-on-close job starts.
//
// The job starts this small program with posix_spawn, which neither copies the job's process
// nor makes it fault on its own memory afterwards (a fork of a large, busy process costs
// milliseconds). It arms the parent-death signal, checks that the job's process is still its
// parent, and then either
//   - becomes the program: puts the given descriptors on the standard streams, changes to the
//     working folder and executes it. A failure before the program runs is written as an errno
//     value (an int) to the report descriptor, which closes on the program's exec; or
//   - with --serve, stays as a run supervisor (see platform/run_supervisor_protocol.hpp).
//
// Arguments: parent-pid report-fd stdin-fd stdout-fd stderr-fd working-folder|"" program argv0
//            [args...], the environment being the program's; or --serve parent-pid socket-fd.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/file_descriptor_posix.hpp"
#include "platform/run_supervisor_protocol.hpp"

namespace {

namespace protocol = telvo::platform::run_supervisor;
using telvo::core::posix::UniqueDescriptor;

constexpr int kFixedArguments = 7;  // up to and including the program; argv0 follows

bool parse_int(const char* text, long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && out >= 0 && out <= INT_MAX;
}

[[noreturn]] void fail(int report_fd) {
  const int error = errno;
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void refuse() {
  std::fputs("telvo-spawn-helper: started by the kill-on-close job only\n", stderr);
  ::_exit(2);
}

// Arms the parent-death signal; a parent other than `parent` died before it was armed.
void stay_with_parent(long parent, int report_fd) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(report_fd);
  if (::getppid() != static_cast<pid_t>(parent)) ::_exit(127);
}

// Puts `sources` on 0..2 and changes folder. Each source is first lifted above 2, so that the
// dup2s cannot clobber a source that is one of 0..2; the originals close on the next exec.
void set_up_child(const int sources[3], const char* working_folder, int report_fd) {
  int lifted[3];
  for (int i = 0; i < 3; ++i) {
    lifted[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
    if (lifted[i] < 0) fail(report_fd);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(lifted[i], i) < 0) fail(report_fd);
    ::close(lifted[i]);
  }
  for (int i = 0; i < 3; ++i) {
    if (sources[i] > 2) ::fcntl(sources[i], F_SETFD, FD_CLOEXEC);
  }
  if (*working_folder != '\0' && ::chdir(working_folder) != 0) fail(report_fd);
}

void reply(int socket_fd, protocol::Reply kind, int value) {
  const protocol::ReplyMessage message{kind, value};
  ssize_t sent;
  do {
    sent = ::send(socket_fd, &message, sizeof message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) ::_exit(0);  // the runner is gone
}

struct Request {
  const char* working_folder = nullptr;
  const char* program = nullptr;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// Splits a request datagram (see the protocol) into pointers into `data`.
bool parse_request(char* data, std::size_t size, Request& out) {
  if (size == 0 || data[size - 1] != '\0') return false;
  std::vector<char*> texts;
  for (std::size_t at = 0; at < size; at += std::strlen(data + at) + 1) texts.push_back(data + at);
  long argc = 0;
  if (texts.size() < 4 || !parse_int(texts[2], argc) || argc < 1 ||
      static_cast<std::size_t>(argc) > texts.size() - 3) {
    return false;
  }
  out.working_folder = texts[0];
  out.program = texts[1];
  out.argv.assign(texts.begin() + 3, texts.begin() + 3 + argc);
  out.argv.push_back(nullptr);
  out.envp.assign(texts.begin() + 3 + argc, texts.end());
  out.envp.push_back(nullptr);
  return true;
}

// Receives one request with its three descriptors; false when the runner closed the socket.
bool receive_request(int socket_fd, std::vector<char>& buffer, std::size_t& size, UniqueDescriptor streams[3]) {
  for (;;) {
    iovec data{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket_fd, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    int received = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        UniqueDescriptor taken(fd);  // one past the third closes here
        if (received < 3) streams[received++] = std::move(taken);
      }
    }
    if (received == 3 && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0) {
      size = static_cast<std::size_t>(n);
      return true;
    }
    for (int i = 0; i < received; ++i) streams[i].reset();
    reply(socket_fd, protocol::Reply::exec_failed, EINVAL);
  }
}

void close_all(UniqueDescriptor streams[3]) {
  for (int i = 0; i < 3; ++i) streams[i].reset();
}

// One run: start the program, report its end, and wait until no descendant is left. The
// descriptors of the run are closed here as soon as the program holds its own. The vforked child
// shares this process's memory until its exec: it works on raw numbers and raw calls only.
void serve_run(int socket_fd, char* data, std::size_t size, UniqueDescriptor streams[3]) {
  Request request;
  if (!parse_request(data, size, request)) {
    close_all(streams);
    reply(socket_fd, protocol::Reply::exec_failed, EINVAL);
    return;
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    close_all(streams);
    reply(socket_fd, protocol::Reply::exec_failed, error);
    return;
  }
  UniqueDescriptor report_read(report[0]), report_write(report[1]);
  const int fds[3] = {streams[0].get(), streams[1].get(), streams[2].get()};
  const pid_t supervisor = ::getpid();
  // vfork: this process waits for the exec anyway, and no copy of its memory is made.
  const pid_t child = ::vfork();
  if (child == 0) {
    stay_with_parent(supervisor, report[1]);
    ::close(socket_fd);
    set_up_child(fds, request.working_folder, report[1]);
    ::execve(request.program, request.argv.data(), request.envp.data());
    fail(report[1]);
  }
  const int vfork_error = errno;
  report_write.reset();
  close_all(streams);
  int child_errno = 0;
  ssize_t n = -1;
  if (child > 0) {
    do {
      n = ::read(report_read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
  }
  report_read.reset();
  if (child < 0 || n == static_cast<ssize_t>(sizeof child_errno)) {
    if (child > 0) {
      int status;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    reply(socket_fd, protocol::Reply::exec_failed, child < 0 ? vfork_error : child_errno);
    return;
  }
  reply(socket_fd, protocol::Reply::started, child);
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, 0);
    if (ended < 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: nothing of the run is left
    }
    if (ended == child) reply(socket_fd, protocol::Reply::program_ended, status);
  }
  reply(socket_fd, protocol::Reply::tree_ended, 0);
}

[[noreturn]] void serve(long parent, int socket_fd) {
  stay_with_parent(parent, socket_fd);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(127);
  // Keep only the socket: any other descriptor would hold someone else's pipe open.
  for (int fd = 0; fd < 3; ++fd) ::close(fd);
  ::fcntl(socket_fd, F_SETFD, FD_CLOEXEC);
  if (socket_fd > 3) ::close_range(3, static_cast<unsigned>(socket_fd) - 1, 0);
  ::close_range(static_cast<unsigned>(socket_fd) + 1, ~0U, 0);
  std::vector<char> buffer(protocol::kMaxRequestBytes);
  for (;;) {
    std::size_t size = 0;
    UniqueDescriptor streams[3];
    if (!receive_request(socket_fd, buffer, size, streams)) ::_exit(0);
    serve_run(socket_fd, buffer.data(), size, streams);
  }
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  if (argc == 4 && std::strcmp(argv[1], protocol::kServeFlag) == 0) {
    long parent = 0, socket_fd = 0;
    if (!parse_int(argv[2], parent) || !parse_int(argv[3], socket_fd)) refuse();
    serve(parent, static_cast<int>(socket_fd));
  }
  long numbers[5];
  bool valid = argc > kFixedArguments + 1;
  for (int i = 0; valid && i < 5; ++i) valid = parse_int(argv[1 + i], numbers[i]);
  if (!valid) refuse();
  const int raw_report = static_cast<int>(numbers[1]);
  stay_with_parent(numbers[0], raw_report);
  // The report closes on the program's exec, like the sources of the streams.
  const int report_fd = ::fcntl(raw_report, F_DUPFD_CLOEXEC, 3);
  if (report_fd < 0) fail(raw_report);
  if (raw_report > 2) ::close(raw_report);
  const int sources[3] = {static_cast<int>(numbers[2]), static_cast<int>(numbers[3]),
                          static_cast<int>(numbers[4])};
  set_up_child(sources, argv[6], report_fd);
  ::execve(argv[kFixedArguments], argv + kFixedArguments + 1, envp);
  fail(report_fd);
}
