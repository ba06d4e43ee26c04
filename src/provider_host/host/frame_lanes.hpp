// The frame loop's lanes (page_lane.hpp): the page, production and document lanes, each started
// by its first request, and the order of the document lane's queue. A request that no lane runs
// but that must not overtake the document lane's pending requests waits behind them in that
// lane's queue (Admission::after_document_lane), and, while such a one waits there, so does any
// request of a family it belongs to (Admission::document_family: it may read what that one
// changes). Reads for the workers never wait for the lane's own requests, only for those that
// follow it. Each lane's answers are given back in the order its requests came.
//
// The frame loop's thread alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "core/result.hpp"
#include "provider_host/host/page_lane.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/host_error.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

class FrameLanes {
 public:
  // Where a frame goes: a lane (none: the loop or the read pool answers it), and whether it
  // follows the document lane's requests there instead of running where it was admitted.
  struct Place {
    PageLane* lane = nullptr;
    bool follows = false;
  };
  // What writes a lane's answer.
  using Write = std::function<Result<void, HostError>(const PageLane& lane, PageLane::Answer& answer)>;

  // The lanes run `dispatch` for their frames and call `answered` after each answer.
  FrameLanes(PageLane::Dispatch dispatch, std::function<void()> answered)
      : dispatch_(std::move(dispatch)), answered_(std::move(answered)) {}

  // The place of a frame admitted so; `pooled`: the read pool would run it. A lane is started by
  // its first frame.
  Place place(const Admission& admitted, bool pooled);
  // Hands the frame to the lane of its place.
  void submit(const Place& place, InboundFrame&& frame);

  // The answers that are ready, lane by lane, or, with a wait, every one still to come, each given
  // to `write` in its lane's order.
  Result<void, HostError> write_answers(std::chrono::milliseconds wait, const Write& write);
  bool pending() const;

 private:
  PageLane& started(std::unique_ptr<PageLane>& lane);
  Result<void, HostError> write_answers_of(PageLane* lane, std::chrono::milliseconds wait, const Write& write);

  PageLane::Dispatch dispatch_;
  std::function<void()> answered_;
  std::unique_ptr<PageLane> page_;
  std::unique_ptr<PageLane> production_;
  std::unique_ptr<PageLane> document_;
  // For each request in the document lane, in order: whether it follows the lane (it is no request
  // of the lane's own).
  std::deque<bool> document_order_;
  std::size_t document_followers_ = 0;  // the true ones of document_order_
};

}  // namespace telvo::provider_host
