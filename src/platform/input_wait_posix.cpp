#include "core/hot_path.hpp"
#include "platform/input_wait_posix.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace telvo::platform {

Result<InputWait, OsError> InputWait::make() {
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return unexpected(OsError::last());
  return InputWait(StreamDescriptor(wake));
}

void InputWait::signal() const {
  const std::uint64_t one = 1;
  // Fails only when the counter is full, and then it is signalled already.
  for (;;) {
    if (::write(wake_.get(), &one, sizeof one) >= 0 || errno != EINTR) return;
  }
}

TELVO_HOT Result<InputWaitEnd, OsError> InputWait::wait(int input, std::chrono::milliseconds timeout) const {
  pollfd watched[2] = {{wake_.get(), POLLIN, 0}, {input, POLLIN, 0}};
  const nfds_t count = input >= 0 ? 2 : 1;
  int ready = 0;
  for (;;) {
    ready = ::poll(watched, count, static_cast<int>(timeout.count()));
    if (ready >= 0) break;
    if (errno != EINTR) return unexpected(OsError::last());
  }
  InputWaitEnd end;
  if (ready == 0) return end;
  if (watched[0].revents != 0) {
    std::uint64_t signals = 0;
    // Non-blocking: a signal another wait took meanwhile leaves nothing to read.
    while (::read(wake_.get(), &signals, sizeof signals) < 0 && errno == EINTR) {
    }
    end.woken = true;
  }
  // POLLHUP and POLLERR too: the read that follows sees the end or the error.
  end.input = count == 2 && watched[1].revents != 0;
  return end;
}

}  // namespace telvo::platform
