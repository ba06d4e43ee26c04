#include "platform/signals.hpp"

#include <csignal>

namespace telvo::platform {

Result<void, OsError> ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGPIPE, &action, nullptr) != 0) return unexpected(OsError::last());
  return {};
}

}  // namespace telvo::platform
