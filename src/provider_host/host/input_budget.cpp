#include "core/hot_path.hpp"
#include "provider_host/host/input_budget.hpp"

#include <utility>

#include "core/json_value.hpp"

namespace telvo::provider_host {

namespace {

// What a text takes beyond its own object: nothing while it fits in the object.
std::size_t text_bytes(const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; }

// What `value` takes beyond its own object.
TELVO_HOT std::size_t value_bytes(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::String:
      return text_bytes(value.as_string());
    case json::Kind::Array: {
      const json::Array& array = value.as_array();
      std::size_t bytes = array.capacity() * sizeof(json::Value);
      for (const json::Value& element : array) bytes += value_bytes(element);
      return bytes;
    }
    case json::Kind::Object: {
      const json::Object& object = value.as_object();
      // Each member, and its place in the key index of a large object.
      std::size_t bytes = object.size() * (sizeof(json::Member) + 2 * sizeof(std::size_t));
      for (const json::Member& member : object) bytes += text_bytes(member.key) + value_bytes(member.value);
      return bytes;
    }
    default:
      return 0;
  }
}

}  // namespace

InputBudget::InputBudget(InputBound bound) : bound_(std::move(bound)) {}

bool InputBudget::wait_for_room() {
  std::unique_lock lock(mutex_);
  if (full()) {
    ++room_waiters_;
    room_.wait(lock, [&] { return closed_ || half_left(); });
    --room_waiters_;
  }
  return !closed_;
}

TELVO_HOT bool InputBudget::has_room() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  if (awaiting_room_) {
    if (!half_left()) return false;
    awaiting_room_ = false;
    return true;
  }
  awaiting_room_ = full();
  return !awaiting_room_;
}

void InputBudget::room_made() {
  if (!half_left()) return;
  // Only a reader that waits is told: every answer comes here, and the loop itself never waits.
  if (room_waiters_ > 0) room_.notify_one();
  if (awaiting_room_) {
    awaiting_room_ = false;
    if (on_room_) on_room_();
  }
}

TELVO_HOT std::size_t InputBudget::take(std::string_view lines) {
  std::lock_guard lock(mutex_);
  std::size_t taken = 0;
  do {
    const std::size_t end = lines.find('\n', taken);
    const std::size_t next = end == std::string_view::npos ? lines.size() : end + 1;
    ++frames_;
    bytes_ += next - taken;
    undecoded_ += (next - taken) * kDecodedBytesPerLineByte;
    taken = next;
  } while (taken < lines.size() && !full());
  // Under the lock, so that none is told once the loop has closed the budget and returned.
  if (bound_.held && !closed_) bound_.held(frames_, bytes_);
  return taken;
}

TELVO_HOT void InputBudget::release_bytes(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  bytes_ -= bytes;
  room_made();
}

void InputBudget::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  room_.notify_all();
}

void InputBudget::reweigh(std::size_t less, std::size_t more) {
  decoded_ = decoded_ - less + more;
  room_made();
}

InputHold::InputHold(std::shared_ptr<InputBudget> budget, std::size_t weight)
    : budget_(std::move(budget)), weight_(weight) {}

TELVO_HOT InputHold::~InputHold() {
  std::lock_guard lock(budget_->mutex_);
  budget_->reweigh(weight_, 0);
}

TELVO_HOT FrameCountHold::~FrameCountHold() {
  std::lock_guard lock(budget_->mutex_);
  --budget_->frames_;
  budget_->room_made();
}

TELVO_HOT std::size_t decoded_frame_bytes(const InboundFrame& frame) {
  std::size_t bytes = sizeof(InboundFrame) + text_bytes(frame.frame_version) + text_bytes(frame.frame_id) +
                      text_bytes(frame.kind) + value_bytes(frame.payload);
  if (const std::optional<InboundRequest>& request = frame.request) {
    bytes += text_bytes(request->request_id) + text_bytes(request->correlation_id) + text_bytes(request->kind) +
             text_bytes(request->payload_text) + (request->route ? text_bytes(request->route->method) : 0);
  }
  return bytes;
}

TELVO_HOT void count_decoded(const std::shared_ptr<InputBudget>& budget, std::size_t line_bytes,
                             Result<InboundFrame, InvalidFrame>& frame) {
  const std::size_t weight = frame.has_value() ? decoded_frame_bytes(*frame) : 0;
  std::lock_guard lock(budget->mutex_);
  budget->undecoded_ -= line_bytes * kDecodedBytesPerLineByte;
  budget->reweigh(0, weight);
  auto frame_hold = std::make_shared<FrameCountHold>(budget);
  if (frame.has_value()) {
    frame->input_hold = std::make_shared<InputHold>(budget, weight);
    frame->frame_hold = std::move(frame_hold);
  } else {
    frame.error().frame_hold = std::move(frame_hold);
  }
  if (budget->bound_.weighed && !budget->closed_) budget->bound_.weighed(budget->undecoded_ + budget->decoded_);
}

}  // namespace telvo::provider_host
