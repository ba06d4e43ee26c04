// The lanes: worker threads that run the requests the frame loop admits to them (the rules of their
// methods, provider_host/routing/route_module.hpp), each on one thread of its own, one at a time in
// the order they arrived, so that long work never holds the frame loop (which goes on answering
// every other request). Their answers come back in that order; the frame loop writes them as it
// writes the read pool's.
//
// The page lane runs the catalog family's requests, page ingest among them: parsing a large page
// takes a while, and the pages of one sync run are taken in the order they were sent. The
// production lane runs the inspections and plans, which hash source folders and fingerprint
// projects and may take minutes, while the loop serves shutdown and cancellation frames. The
// document lane runs the share image export and read, which decode, scale and encode whole
// pictures, and the recipe list, which reads every stored recipe document; a request that may
// change what they read (a Kelm production request that the loop dispatches, a recipe save) is
// queued behind the lane's pending requests and runs on its worker, so it never overtakes one sent
// before it and the loop never waits for it; while it waits there, the requests of its family that
// follow it queue behind it too (Admission::document_family). With the lane idle it runs on the
// loop.
//
// The frame loop alone calls submit, poll, has_pending and pending. Destroying the lane waits for
// the request under way (page parsing is linear in the page's size) and drops those not started.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/result.hpp"
#include "provider_host/protocol/dispatch_outcome.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/host_error.hpp"

namespace telvo::provider_host {

class PageLane {
 public:
  using Dispatch = std::function<Result<DispatchOutcome, HostError>(InboundFrame)>;

  struct Answer {
    std::string frame_id;
    Result<DispatchOutcome, HostError> outcome;
    // The frame's count against the input bound (InboundFrame::frame_hold), taken from the frame
    // before it runs, to go once the answer is written.
    std::shared_ptr<FrameCountHold> frame_hold = {};
  };

  // Starts the worker, which runs `dispatch` for each submitted frame and then calls `answered`
  // (if any), so the frame loop writes the answer at once. A thread that cannot be started ends
  // the process.
  explicit PageLane(Dispatch dispatch, std::function<void()> answered = {});
  ~PageLane();
  PageLane(const PageLane&) = delete;
  PageLane& operator=(const PageLane&) = delete;

  void submit(InboundFrame frame);
  // The next answer in submission order, waiting at most `wait` for it.
  std::optional<Answer> poll(std::chrono::milliseconds wait);
  // Requests submitted and not yet polled.
  bool has_pending() const { return pending_ > 0; }
  std::size_t pending() const { return pending_; }

 private:
  void run();

  Dispatch dispatch_;
  std::function<void()> answered_;
  std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable answer_ready_;
  std::deque<InboundFrame> jobs_;  // under mutex_
  std::deque<Answer> answers_;     // under mutex_
  bool stopping_ = false;          // under mutex_
  std::size_t pending_ = 0;        // the frame loop's own count
  std::thread worker_;
};

}  // namespace telvo::provider_host
