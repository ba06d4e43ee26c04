// The frame loop's input: the decoded lines of the input descriptor (frame_reading.hpp) and the
// loop's wake-up, waited for together. Who reads the input is the system's choice, made at build
// time:
//
//   Linux (frame_input_posix.cpp): the loop's own thread. Its wait is one poll() on the input and on
//   an eventfd that the waker, the line channel (a long line decoded aside) and the input bound
//   (room made for the lines that wait) signal; when the input is readable and no line waits for
//   room it reads once, cuts and decodes the lines and hands them over as the bound lets. A request
//   then costs the loop one wake-up, as a plain line echo's does.
//   Windows (frame_input_win32.cpp): a reader thread (read_stdin_lines), since standard input there
//   is an anonymous pipe, which cannot be waited on together with an event; the loop waits on the
//   line channel, awake for a moment after a line that came soon.
//
// Either way no read is made while lines wait for room, a long line is decoded aside, and the
// input descriptor is closed once the input has ended (or failed) and when the input goes.
//
// next: the loop's thread only; the waker: any thread, also after the input has gone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "provider_host/host/frame_reading.hpp"
#include "provider_host/host/input_budget.hpp"

namespace telvo::provider_host {

class FrameInput {
 public:
  // Starts reading `input_fd`, which it owns from now on.
  FrameInput(int input_fd, std::shared_ptr<InputBudget> budget, std::shared_ptr<const RequestResolver> resolver);
  ~FrameInput();
  FrameInput(const FrameInput&) = delete;
  FrameInput& operator=(const FrameInput&) = delete;

  // Ends the current or next wait of next() at once (for answers finished off the loop, events to
  // write).
  std::function<void()> waker() const;
  // The next item: a batch of lines, a long line's decoding or the input's error, as soon as there
  // is one; ChannelError::Timeout after `wait`, or at once after a waker's call; Disconnected once
  // the input has ended and every line has been handed over and decoded. Without `take_input` no
  // more input is read or handed over (after a failure that ends the loop): only the decodings of
  // the long lines before come.
  Result<LineItem, core::ChannelError> next(std::chrono::milliseconds wait, bool take_input);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace telvo::provider_host
