#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/io_error.hpp"
#include "support/test_os.hpp"

namespace telvo::testing {

void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

bool make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, link, ec);
  return !ec;
}

bool make_file_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return !ec;
}

void remove_link(const std::filesystem::path& link) {
  std::error_code ignored;
  std::filesystem::remove(link, ignored);
}

void remove_folder_link(const std::filesystem::path& link) {
  std::error_code ignored;
  std::filesystem::remove(link, ignored);
}

std::size_t files_open_in(const std::filesystem::path& folder) {
  std::error_code ec;
  // The descriptors lead to the folder as the system resolves it.
  const std::string prefix = std::filesystem::weakly_canonical(folder, ec).string() + "/";
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code unread;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unread);
    if (!unread && target.string().starts_with(prefix)) ++count;
  }
  return count;
}

std::string missing_file_text() { return core::IoError::from_errno(ENOENT).to_string(); }
std::string existing_file_text() { return core::IoError::from_errno(EEXIST).to_string(); }
std::string existing_folder_text() { return core::IoError::from_errno(EEXIST).to_string(); }

std::filesystem::path own_program() { return std::filesystem::read_symlink("/proc/self/exe"); }

void set_sparse_size(const std::filesystem::path& path, std::uint64_t size) {
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) throw std::runtime_error("truncate failed: " + path.string());
}

bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

bool permissions_do_not_bind() { return ::geteuid() == 0; }

bool keeps_permission_bits() { return true; }

namespace {

constexpr uid_t kNobody = 65534;

// Hands `tree` and everything below it to user and group nobody, links themselves not followed.
bool give_to_nobody(const std::filesystem::path& tree) {
  if (::lchown(tree.c_str(), kNobody, kNobody) != 0) return false;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(tree, error), end; !error && it != end; it.increment(error)) {
    if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) return false;
  }
  return !error;
}

void write_all_to(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The child's side: one tag byte ('a' an answer, 'n' why there is none), then the text.
[[noreturn]] void answer_as_nobody(int fd, const std::filesystem::path& tree, const std::function<std::string()>& work) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
    write_all_to(fd, std::string("n") + "root's rights cannot be given up here: " + std::strerror(errno));
    ::_exit(0);
  }
  if (::access(tree.c_str(), R_OK | W_OK | X_OK) != 0) {
    write_all_to(fd, "nthe test's folder is out of reach of user nobody: " + tree.string());
    ::_exit(0);
  }
  std::string answer;
  try {
    answer = "a" + work();
  } catch (const std::exception& error) {
    answer = std::string("a<the work threw: ") + error.what() + ">";
  }
  write_all_to(fd, answer);
  ::_exit(0);
}

}  // namespace

AnswerWherePermissionsBind answer_where_permissions_bind(const std::filesystem::path& tree,
                                                         const std::function<std::string()>& work) {
  if (!permissions_do_not_bind()) return {work(), {}};
  if (!give_to_nobody(tree)) {
    return {std::nullopt, "the test's folder cannot be handed to user nobody: " + std::string(std::strerror(errno))};
  }
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(channel[0]);
    answer_as_nobody(channel[1], tree, work);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!text.empty() && text[0] == 'n') return {std::nullopt, text.substr(1)};
  if (!text.empty() && text[0] == 'a' && WIFEXITED(status) && WEXITSTATUS(status) == 0) return {text.substr(1), {}};
  return {"<the child as user nobody ended without an answer: wait status " + std::to_string(status) + ">", {}};
}

void set_file_times(const std::filesystem::path& path, std::int64_t seconds, std::uint32_t nanoseconds) {
  const struct timespec t[2] = {{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)},
                                {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  if (::utimensat(AT_FDCWD, path.c_str(), t, 0) != 0) throw std::runtime_error("utimensat failed: " + path.string());
}

void kill_process(std::uint64_t pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

bool process_exists(std::uint64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

bool process_running(std::uint64_t pid) {
  if (pid == 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  const std::string stat = s.str();
  // "pid (comm) S ...": the state follows the last ')'; comm may hold anything.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

TcpPortListener::TcpPortListener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  socket_ = static_cast<std::uintptr_t>(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
}

TcpPortListener::~TcpPortListener() {
  if (socket_ != ~std::uintptr_t{0}) ::close(static_cast<int>(socket_));
}

std::string program_file_name(std::string_view name) { return std::string(name); }

bool is_wine_start_failure(const core::IoError&) { return false; }

bool is_wine_start_failure(std::string_view) { return false; }

void end_test_program(int result) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(result);
}

void print_thread_stacks() {
  const std::string pid = std::to_string(::getpid());
  // gdb attaches to this process from a child: the child may trace its parent.
  (void)::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    ::execlp("timeout", "timeout", "-s", "KILL", "60", "gdb", "-nx", "-batch", "-p", pid.c_str(), "-ex",
             "thread apply all bt 40", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "test watchdog: no thread stacks (gdb is not installed or could not attach)\n");
  }
}

}  // namespace telvo::testing
