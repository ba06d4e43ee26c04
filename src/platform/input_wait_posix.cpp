#include "core/hot_path.hpp"
#include "platform/input_wait_posix.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace telvo::platform {

namespace {

// What an event of the set names.
constexpr std::uint64_t kWakeEvent = 0;
constexpr std::uint64_t kInputEvent = 1;

}  // namespace

Result<InputWait, OsError> InputWait::make() {
  StreamDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return unexpected(OsError::last());
  StreamDescriptor set(::epoll_create1(EPOLL_CLOEXEC));
  if (!set.valid()) return unexpected(OsError::last());
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeEvent;
  if (::epoll_ctl(set.get(), EPOLL_CTL_ADD, wake.get(), &event) != 0) return unexpected(OsError::last());
  return InputWait(std::move(wake), std::move(set));
}

void InputWait::signal() const {
  const std::uint64_t one = 1;
  // Fails only when the counter is full, and then it is signalled already.
  for (;;) {
    if (::write(wake_.get(), &one, sizeof one) >= 0 || errno != EINTR) return;
  }
}

void InputWait::take_signal() const {
  std::uint64_t signals = 0;
  // Non-blocking: a signal another wait took meanwhile leaves nothing to read.
  while (::read(wake_.get(), &signals, sizeof signals) < 0 && errno == EINTR) {
  }
}

void InputWait::forget_input() {
  if (watched_ >= 0) (void)::epoll_ctl(set_.get(), EPOLL_CTL_DEL, watched_, nullptr);
  watched_ = -1;
  refused_ = -1;
}

TELVO_HOT bool InputWait::watch(int input) {
  if (input == watched_) return true;
  // Not watched, the input stays out of the set: its readiness would end every wait at once.
  if (watched_ >= 0) (void)::epoll_ctl(set_.get(), EPOLL_CTL_DEL, watched_, nullptr);
  watched_ = -1;
  if (input < 0 || input == refused_) return input < 0;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kInputEvent;
  if (::epoll_ctl(set_.get(), EPOLL_CTL_ADD, input, &event) != 0) {
    refused_ = input;
    return false;
  }
  watched_ = input;
  return true;
}

TELVO_HOT Result<InputWaitEnd, OsError> InputWait::wait(int input, std::chrono::milliseconds timeout) {
  if (!watch(input)) [[unlikely]]
    return poll_both(input, timeout);
  epoll_event events[2];
  int ready = 0;
  for (;;) {
    ready = ::epoll_wait(set_.get(), events, 2, static_cast<int>(timeout.count()));
    if (ready >= 0) break;
    if (errno != EINTR) return unexpected(OsError::last());
  }
  InputWaitEnd end;
  for (int i = 0; i < ready; ++i) {
    // EPOLLHUP and EPOLLERR too: the read that follows sees the end or the error.
    if (events[i].data.u64 == kInputEvent) {
      end.input = true;
    } else {
      end.woken = true;
    }
  }
  if (end.woken) take_signal();
  return end;
}

// An input the set refused: both watched by poll(), as the set cannot.
TELVO_COLD Result<InputWaitEnd, OsError> InputWait::poll_both(int input, std::chrono::milliseconds timeout) {
  pollfd watched[2] = {{wake_.get(), POLLIN, 0}, {input, POLLIN, 0}};
  int ready = 0;
  for (;;) {
    ready = ::poll(watched, 2, static_cast<int>(timeout.count()));
    if (ready >= 0) break;
    if (errno != EINTR) return unexpected(OsError::last());
  }
  InputWaitEnd end;
  if (ready == 0) return end;
  if (watched[0].revents != 0) {
    take_signal();
    end.woken = true;
  }
  // POLLHUP and POLLERR too: the read that follows sees the end or the error.
  end.input = watched[1].revents != 0;
  return end;
}

}  // namespace telvo::platform
