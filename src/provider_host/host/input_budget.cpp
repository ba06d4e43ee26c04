#include "provider_host/host/input_budget.hpp"

#include <utility>

namespace telvo::provider_host {

InputBudget::InputBudget(InputBound bound) : bound_(std::move(bound)) {}

bool InputBudget::wait_for_room() {
  std::unique_lock lock(mutex_);
  if (full()) room_.wait(lock, [&] { return closed_ || half_left(); });
  return !closed_;
}

std::size_t InputBudget::take(std::string_view lines) {
  std::lock_guard lock(mutex_);
  std::size_t taken = 0;
  do {
    const std::size_t end = lines.find('\n', taken);
    const std::size_t next = end == std::string_view::npos ? lines.size() : end + 1;
    ++frames_;
    bytes_ += next - taken;
    taken = next;
  } while (taken < lines.size() && !full());
  // Under the lock, so that none is told once the loop has closed the budget and returned.
  if (bound_.held && !closed_) bound_.held(frames_, bytes_);
  return taken;
}

void InputBudget::release(std::size_t frames, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  frames_ -= frames;
  bytes_ -= bytes;
  if (half_left()) room_.notify_one();
}

void InputBudget::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  room_.notify_all();
}

}  // namespace telvo::provider_host
