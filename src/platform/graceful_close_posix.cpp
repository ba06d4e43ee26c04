#include "platform/graceful_close.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace telvo::platform {
namespace {

class PidFd {
 public:
  explicit PidFd(int fd) : fd_(fd) {}
  PidFd(const PidFd&) = delete;
  PidFd& operator=(const PidFd&) = delete;
  ~PidFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<void, std::string> request_process_termination(const ProcessTable& table, const ProcessIdentity& process) {
  // Pinned first: from here on the id cannot pass to another process unnoticed.
  const PidFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(process.process_id), 0u)));
  if (pidfd.get() < 0) return unexpected(OsError::last().message);
  auto current = table.read_process_identity(process.process_id);
  if (!current) return unexpected(current.error().message);
  if (!same_process(*current, process)) return unexpected(std::string("process identity changed"));
  if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGTERM, nullptr, 0u) != 0) {
    return unexpected(OsError::last().message);
  }
  return {};
}

}  // namespace telvo::platform
