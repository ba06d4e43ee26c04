#include "platform/graceful_close.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_descriptor_posix.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform {

Result<void, std::string> request_process_termination(const ProcessTable& table, const ProcessIdentity& process) {
  // Pinned first: from here on the id cannot pass to another process unnoticed.
  const core::posix::UniqueDescriptor pidfd(
      static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(process.process_id), 0u)));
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
