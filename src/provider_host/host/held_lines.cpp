#include "core/hot_path.hpp"
#include "provider_host/host/held_lines.hpp"

#include <algorithm>
#include <utility>

namespace telvo::provider_host {

void HeldLines::hold_aside(const AsideLine& aside) { held_.push_back(Held{.ticket = aside.ticket, .request = aside.request}); }

void HeldLines::hold(Result<InboundFrame, InvalidFrame>&& frame) { held_.push_back(Held{.decoded = std::move(frame)}); }

void HeldLines::hold_failure(HostError error) { held_.push_back(Held{.failure = std::move(error)}); }

void HeldLines::settle(std::uint64_t ticket, Result<InboundFrame, InvalidFrame>&& frame) {
  for (Held& held : held_) {
    if (held.ticket == ticket) {
      held.decoded.emplace(std::move(frame));
      return;
    }
  }
}

bool HeldLines::lets_ahead(const Result<InboundFrame, InvalidFrame>& frame, FrameLoopHost& host) const {
  if (!frame.has_value() || !frame->request || frame->request->kind != "query" || !frame->request->route) return false;
  const ResolvedRequest& later = *frame->request->route;
  // A long line is still being decoded, or in its lane, while it holds no decoded frame.
  return std::all_of(held_.begin(), held_.end(), [&](const Held& held) {
    return held.ticket != 0 && !held.decoded && held.request && host.may_answer_before(*held.request, later);
  });
}

TELVO_HOT Result<std::optional<HeldLines::Turn>, HostError> HeldLines::next() {
  while (!held_.empty()) {
    Held& front = held_.front();
    if (front.failure) return unexpected(std::move(*front.failure));
    if (front.lane != nullptr) {
      if (front.answers_left > 0) return std::optional<Turn>();
      held_.pop_front();
      continue;
    }
    if (!front.decoded) return std::optional<Turn>();
    Turn turn{std::move(*front.decoded), front.ticket, std::move(front.request)};
    held_.pop_front();
    return std::optional<Turn>(std::move(turn));
  }
  return std::optional<Turn>();
}

void HeldLines::wait_for_lane(Turn&& turn, const PageLane& lane) {
  if (turn.ticket == 0) return;
  // The lane answers in order: this line's answer is the last of those it has yet to give.
  held_.push_front(Held{.ticket = turn.ticket, .request = std::move(turn.request), .lane = &lane, .answers_left = lane.pending()});
}

void HeldLines::lane_answered(const PageLane& lane) {
  if (!held_.empty() && held_.front().lane == &lane && held_.front().answers_left > 0) --held_.front().answers_left;
}

}  // namespace telvo::provider_host
