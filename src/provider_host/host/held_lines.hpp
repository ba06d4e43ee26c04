// The frames that wait behind long lines, and their order rule. A line decoded aside
// (frame_reading.hpp, AsideLine) keeps its place among the lines until its decoding is done, and,
// once a lane runs it, until the lane has answered it, so that the frames behind it do not
// overtake it there; the frames behind it wait here in their order, and so does the failure that
// ends the loop once the frames before it are handled. A query may go ahead of long lines still
// being decoded or run by a lane, so that one large frame does not hold the reads behind it, but
// only of those it cannot read the work of: requests whose method their line shows for sure and
// whose family shares no store with the query's (FrameLoopHost::may_answer_before). It never
// overtakes any other frame.
//
// The frame loop's thread alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "core/result.hpp"
#include "provider_host/host/frame_loop_host.hpp"
#include "provider_host/host/frame_reading.hpp"
#include "provider_host/host/page_lane.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/host_error.hpp"
#include "provider_host/protocol/resolved_request.hpp"

namespace telvo::provider_host {

class HeldLines {
 public:
  // A frame whose turn has come: one held behind long lines, or a long line once decoded (then
  // `ticket` is its AsideLine's and `request` its method as its line showed it).
  struct Turn {
    Result<InboundFrame, InvalidFrame> frame;
    std::uint64_t ticket = 0;
    std::optional<ResolvedRequest> request = std::nullopt;
  };

  bool empty() const { return held_.empty(); }
  // The failure is held last: nothing after it is taken, only the decoding of the long lines before
  // it.
  bool ends_in_failure() const { return !held_.empty() && held_.back().failure; }

  // A long line sent aside: its place.
  void hold_aside(const AsideLine& aside);
  // A frame decoded behind the long lines.
  void hold(Result<InboundFrame, InvalidFrame>&& frame);
  // The failure that ends the loop once the frames held before it are handled.
  void hold_failure(HostError error);
  // The decoding of the long line `ticket` is done.
  void settle(std::uint64_t ticket, Result<InboundFrame, InvalidFrame>&& frame);

  // Whether `frame` may be handled before every line held (the rule above).
  bool lets_ahead(const Result<InboundFrame, InvalidFrame>& frame, FrameLoopHost& host) const;

  // The frame at the front whose turn has come; none while the front waits (a long line being
  // decoded, or answered by its lane); the failure, once at the front.
  Result<std::optional<Turn>, HostError> next();
  // The long line of `turn` went to `lane`: it stays in front until the lane has written its
  // answer, the last of those the lane has yet to give. Nothing for any other frame.
  void wait_for_lane(Turn&& turn, const PageLane& lane);
  // `lane` wrote an answer.
  void lane_answered(const PageLane& lane);

 private:
  // One place among the lines. Every member has a default, so that each use names only the ones
  // it sets.
  struct Held {
    std::uint64_t ticket = 0;                       // a long line decoded aside; 0 otherwise
    std::optional<ResolvedRequest> request{};       // that line's method, resolved, when known
    std::optional<Result<InboundFrame, InvalidFrame>> decoded{};
    std::optional<HostError> failure{};
    // The lane that runs the long line, once handed over, and the answers it has still to write
    // until the line's own is written.
    const PageLane* lane = nullptr;
    std::size_t answers_left = 0;
  };
  std::deque<Held> held_;
};

}  // namespace telvo::provider_host
