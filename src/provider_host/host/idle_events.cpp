#include "core/hot_path.hpp"
#include "provider_host/host/idle_events.hpp"

#include <utility>
#include <vector>

namespace telvo::provider_host {

void IdleEventWriter::event_queued() {
  queued_.store(true);
  {
    std::lock_guard lock(mutex_);
    if (waiting_ && !closed_ && !failed_) {
      for (const EventFrame& frame : host_.take_queued_events()) {
        auto written = writer_.write_frame(frame.frame_id, "event", frame.payload);
        if (!written.has_value()) {
          failed_ = std::move(written).error();
          break;
        }
      }
      if (!failed_) return;
    }
  }
  wake_loop_();
}

TELVO_HOT void IdleEventWriter::loop_waits() {
  std::lock_guard lock(mutex_);
  waiting_ = true;
}

TELVO_HOT Result<void, HostError> IdleEventWriter::loop_wakes() {
  std::lock_guard lock(mutex_);
  waiting_ = false;
  if (failed_) return unexpected(std::move(*failed_));
  return {};
}

void IdleEventWriter::close() {
  std::lock_guard lock(mutex_);
  waiting_ = false;
  closed_ = true;
}

}  // namespace telvo::provider_host
