// An unbounded multi-producer, single-consumer channel.
//
//   auto [tx, rx] = make_channel<std::string>();
//   std::thread reader([tx = std::move(tx)]() mutable { ... tx.send(line) ...; });
//   auto line = rx.recv_timeout(100ms);   // value, or ChannelError::Timeout / Disconnected
//
// A waker (rx.waker()) ends the receiver's timed wait at once without a value, for producers that
// hand their results over elsewhere and only need the receiver to look; it counts as no sender.
// recv_spinning looks for a while before it sleeps, so that a value sent soon after is taken
// without the wake-up of a sleeping thread. A receiver that waits elsewhere than in the channel
// (on a descriptor beside it) gives make_channel a hook, told on the sending thread after each
// send, each waker's call and the last sender's close.
//
// Senders are copyable handles; the channel is disconnected for the receiver once every sender is
// gone (destroyed or close()d) and every queued value has been received. Senders see it
// disconnected once the receiver is gone or close()d; a value sent then is dropped and the send
// reports Disconnected.
//
// Threads: each Sender may be used from one thread at a time (copy it for another thread); the
// Receiver belongs to one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/hot_path.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace telvo::core {

enum class ChannelError {
  Empty,         // try_recv: nothing queued yet
  Timeout,       // recv_timeout: nothing arrived in time
  Disconnected,  // no value will ever come (receive) or be taken (send)
};

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool woken = false;  // a waker called since the last timed wait
  // Whether a receive would end at once (a value queued, no sender left, or woken); changed
  // under the mutex, read without it by a spinning receiver.
  std::atomic<bool> ready_hint = false;
  std::function<void()> on_ready;  // set once, before any sender is used
  void tell_ready() const {
    if (on_ready) on_ready();
  }
  void update_hint() { ready_hint.store(!queue.empty() || senders == 0 || woken, std::memory_order_release); }
};
}  // namespace detail

template <typename T>
class Sender;
template <typename T>
class Receiver;

// `on_ready` (none by default): see the top of this file.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::function<void()> on_ready = {});

template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard<std::mutex> lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) *this = Sender(other);
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { close(); }

  Result<void, ChannelError> send(T value) {
    if (!state_) return unexpected(ChannelError::Disconnected);
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (!state_->receiver_alive) return unexpected(ChannelError::Disconnected);
      state_->queue.push_back(std::move(value));
      state_->ready_hint.store(true, std::memory_order_release);
    }
    state_->ready.notify_one();
    state_->tell_ready();
    return {};
  }

  // Gives up this handle; the last one to go disconnects the receiver.
  void close() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      last = --state_->senders == 0;
      if (last) state_->ready_hint.store(true, std::memory_order_release);
    }
    if (last) {
      state_->ready.notify_all();
      state_->tell_ready();
    }
    state_.reset();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::function<void()> on_ready);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until a value arrives or the channel is disconnected.
  Result<T, ChannelError> recv() {
    if (!state_) return unexpected(ChannelError::Disconnected);
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  template <typename Rep, typename Period>
  Result<T, ChannelError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return unexpected(ChannelError::Disconnected);
    const auto deadline = steady_deadline_after(timeout);
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->ready.wait_until(lock, deadline,
                             [&] { return !state_->queue.empty() || state_->senders == 0 || state_->woken; });
    state_->woken = false;
    if (state_->queue.empty() && state_->senders != 0) {
      state_->update_hint();
      return unexpected(ChannelError::Timeout);
    }
    return take(lock);
  }

  // As recv_timeout, but first, for up to `spin`, the receiver stays awake, yielding its core, and
  // looks for a value (or a waker's call) before it sleeps.
  template <typename Rep, typename Period, typename SpinRep, typename SpinPeriod>
  Result<T, ChannelError> recv_spinning(std::chrono::duration<SpinRep, SpinPeriod> spin,
                                        std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return unexpected(ChannelError::Disconnected);
    const auto until = std::chrono::steady_clock::now() + spin;
    while (!state_->ready_hint.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    return recv_timeout(timeout);
  }

  // Ends the current or next recv_timeout at once (ChannelError::Timeout when nothing is queued).
  // Any thread; it keeps the channel's state alive but holds no sender, and does nothing once the
  // receiver is gone.
  std::function<void()> waker() const {
    return [state = state_] {
      if (!state) return;
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->receiver_alive) return;
        state->woken = true;
        state->ready_hint.store(true, std::memory_order_release);
      }
      state->ready.notify_one();
      state->tell_ready();
    };
  }

  TELVO_HOT Result<T, ChannelError> try_recv() {
    if (!state_) return unexpected(ChannelError::Disconnected);
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->queue.empty() && state_->senders != 0) return unexpected(ChannelError::Empty);
    return take(lock);
  }

  // Stops receiving: later sends fail, queued values are dropped.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::function<void()> on_ready);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  Result<T, ChannelError> take(std::unique_lock<std::mutex>&) {
    if (state_->queue.empty()) return unexpected(ChannelError::Disconnected);
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    state_->update_hint();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::function<void()> on_ready) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->on_ready = std::move(on_ready);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace telvo::core
