// Task events queued while the frame loop waits for input are written by the thread that queues
// them, at once, instead of waking the loop to write them: the loop holds no frame then (it wrote
// what it held before its wait), so the event takes the place in the output it would take on the
// loop's next turn. While the loop is awake the queuing thread only wakes it, and the loop writes
// the event in its turn. The loop and the queuing threads take turns at the output under one lock,
// held for a write only; a write that fails here ends the loop when it wakes, as its own would.
//
// event_queued: any thread (the host's queues call it after each event they take in); the others:
// the frame loop's thread. The loop takes the host's queues in its turn only after an event_queued
// call since its last look (and at the end of input), so a host calls the waker for every event.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "core/result.hpp"
#include "provider_host/host/frame_loop_host.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/host_error.hpp"

namespace telvo::provider_host {

class IdleEventWriter {
 public:
  // `wake_loop` ends the loop's wait (the line channel's waker).
  IdleEventWriter(FrameLoopHost& host, FrameSink& output, std::function<void()> wake_loop)
      : host_(host), writer_(output), wake_loop_(std::move(wake_loop)) {}

  // An event was queued at the host: written now when the loop waits, else the loop is woken.
  void event_queued();
  // Whether an event may have been queued since the last call (at first: yes), so that a turn
  // with nothing queued does not take the host's queues. The loop's thread.
  bool take_queued_mark() { return queued_.exchange(false); }
  // The loop begins its wait for input, holding no frame.
  void loop_waits();
  // The loop's wait ended: from now on it writes alone. The failure of a write made meanwhile.
  Result<void, HostError> loop_wakes();
  // The loop has ended: nothing is written here any more (neither host nor output is touched).
  void close();

 private:
  // Set by every event_queued before it writes or wakes, taken by the loop: an event is never
  // left behind a taken mark, since its own call sets the mark again.
  std::atomic<bool> queued_ = true;
  std::mutex mutex_;
  bool waiting_ = false;  // under mutex_
  bool closed_ = false;   // under mutex_
  std::optional<HostError> failed_;  // under mutex_
  FrameLoopHost& host_;
  FrameWriter writer_;  // writes each frame at once
  std::function<void()> wake_loop_;
};

}  // namespace telvo::provider_host
