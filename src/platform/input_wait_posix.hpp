// One wait on an input descriptor and a wake-up together (Linux): the frame loop reads its input
// on its own thread and still wakes at once when another thread has something for it. The wake-up
// is an eventfd; any thread may signal it, and a signal stays until a wait takes it. Both are
// watched through an epoll set that keeps the input from wait to wait, so that a wait costs one
// system call that registers nothing; an input epoll refuses (a regular file, /dev/null) is
// polled instead.
//
// signal: any thread. make, wait and forget_input: the waiting thread.
#pragma once

#include <chrono>

#include "core/result.hpp"
#include "core/scoped_handle.hpp"
#include "platform/os_error.hpp"
#include "platform/std_streams.hpp"

namespace telvo::platform {

// What ended a wait: the input readable (or at its end, or failed: a read tells which), the
// wake-up signalled, both, or neither when the time passed.
struct InputWaitEnd {
  bool input = false;
  bool woken = false;
};

class InputWait {
 public:
  static Result<InputWait, OsError> make();

  // Ends the current or next wait.
  void signal() const;
  // Waits at most `timeout` for `input` to be readable (a negative descriptor: for the wake-up
  // alone) or for a signal, which it takes.
  Result<InputWaitEnd, OsError> wait(int input, std::chrono::milliseconds timeout);
  // Drops the input a wait watched, before its descriptor closes: an epoll set would otherwise
  // keep it while another descriptor of the same file stays open.
  void forget_input();

 private:
  InputWait(StreamDescriptor wake, StreamDescriptor set) : wake_(std::move(wake)), set_(std::move(set)) {}
  // Whether the set holds `input` now (-1: none), changing it when the last wait watched another.
  bool watch(int input);
  Result<InputWaitEnd, OsError> poll_both(int input, std::chrono::milliseconds timeout);
  void take_signal() const;

  StreamDescriptor wake_;
  StreamDescriptor set_;  // the epoll set: the wake-up, and the input while it is watched
  int watched_ = -1;      // the input in the set
  int refused_ = -1;      // the last input the set refused, polled instead
};

}  // namespace telvo::platform
