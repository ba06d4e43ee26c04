#include "provider_host/host/page_lane.hpp"

#include <system_error>
#include <utility>

#include "core/fatal.hpp"

namespace telvo::provider_host {

PageLane::PageLane(Dispatch dispatch, std::function<void()> answered)
    : dispatch_(std::move(dispatch)), answered_(std::move(answered)) {
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error& error) {
    core::fatal(error.what());
  }
}

PageLane::~PageLane() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  job_ready_.notify_all();
  worker_.join();
}

void PageLane::submit(InboundFrame frame) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(frame));
  }
  ++pending_;
  job_ready_.notify_one();
}

std::optional<PageLane::Answer> PageLane::poll(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!answer_ready_.wait_for(lock, wait, [this] { return !answers_.empty(); })) return std::nullopt;
  Answer answer = std::move(answers_.front());
  answers_.pop_front();
  --pending_;
  return answer;
}

void PageLane::run() {
  for (;;) {
    InboundFrame frame;
    {
      std::unique_lock lock(mutex_);
      job_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      frame = std::move(jobs_.front());
      jobs_.pop_front();
    }
    std::string frame_id = frame.frame_id;
    std::shared_ptr<FrameCountHold> frame_hold = std::move(frame.frame_hold);
    Answer answer{std::move(frame_id), dispatch_(std::move(frame)), std::move(frame_hold)};
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
    }
    answer_ready_.notify_one();
    if (answered_) answered_();
  }
}

}  // namespace telvo::provider_host
