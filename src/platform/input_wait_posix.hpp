// One wait on an input descriptor and a wake-up together (Linux): the frame loop reads its input
// on its own thread and still wakes at once when another thread has something for it. The wake-up
// is an eventfd; any thread may signal it, and a signal stays until a wait takes it.
//
// signal: any thread. make and wait: the waiting thread.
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
  Result<InputWaitEnd, OsError> wait(int input, std::chrono::milliseconds timeout) const;

 private:
  explicit InputWait(StreamDescriptor wake) : wake_(std::move(wake)) {}
  StreamDescriptor wake_;
};

}  // namespace telvo::platform
