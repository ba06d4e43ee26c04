#include "core/hot_path.hpp"
#include "provider_host/host/frame_lanes.hpp"

#include <utility>

namespace telvo::provider_host {

PageLane& FrameLanes::started(std::unique_ptr<PageLane>& lane) {
  if (!lane) lane = std::make_unique<PageLane>(dispatch_, answered_);
  return *lane;
}

TELVO_HOT FrameLanes::Place FrameLanes::place(const Admission& admitted, bool pooled) {
  switch (admitted.lane) {
    case Lane::page:
      return Place{&started(page_)};
    case Lane::production:
      return Place{&started(production_)};
    case Lane::document:
      return Place{&started(document_)};
    case Lane::loop:
    case Lane::read_workers:
      break;
  }
  if (!document_ || !document_->has_pending()) return {};
  const bool follows = (document_followers_ > 0 && (admitted.after_document_lane || admitted.document_family)) ||
                       (admitted.after_document_lane && !pooled);
  return follows ? Place{document_.get(), true} : Place{};
}

void FrameLanes::submit(const Place& place, InboundFrame&& frame) {
  if (place.lane == document_.get()) {
    document_order_.push_back(place.follows);
    if (place.follows) ++document_followers_;
  }
  place.lane->submit(std::move(frame));
}

TELVO_HOT Result<void, HostError> FrameLanes::write_answers(std::chrono::milliseconds wait, const Write& write) {
  TELVO_TRY_VOID(write_answers_of(page_.get(), wait, write));
  TELVO_TRY_VOID(write_answers_of(production_.get(), wait, write));
  return write_answers_of(document_.get(), wait, write);
}

TELVO_HOT Result<void, HostError> FrameLanes::write_answers_of(PageLane* lane, std::chrono::milliseconds wait,
                                                               const Write& write) {
  while (lane && lane->has_pending()) {
    auto answer = lane->poll(wait);
    if (!answer) return {};
    if (lane == document_.get()) {
      if (document_order_.front()) --document_followers_;
      document_order_.pop_front();
    }
    TELVO_TRY_VOID(write(*lane, *answer));
  }
  return {};
}

bool FrameLanes::pending() const {
  return (page_ && page_->has_pending()) || (production_ && production_->has_pending()) ||
         (document_ && document_->has_pending());
}

}  // namespace telvo::provider_host
