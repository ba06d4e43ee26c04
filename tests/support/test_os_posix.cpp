#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/test_os.hpp"

namespace telvo::testing {

void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

std::filesystem::path own_program() { return std::filesystem::read_symlink("/proc/self/exe"); }

void set_sparse_size(const std::filesystem::path& path, std::uint64_t size) {
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) throw std::runtime_error("truncate failed: " + path.string());
}

bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

bool permissions_do_not_bind() { return ::geteuid() == 0; }

bool keeps_permission_bits() { return true; }

void set_file_times(const std::filesystem::path& path, std::int64_t seconds, std::uint32_t nanoseconds) {
  const struct timespec t[2] = {{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)},
                                {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  if (::utimensat(AT_FDCWD, path.c_str(), t, 0) != 0) throw std::runtime_error("utimensat failed: " + path.string());
}

void kill_process(std::uint64_t pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

bool process_exists(std::uint64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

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

}  // namespace telvo::testing
