#include "support/fake_clock.hpp"

#include <cstdio>
#include <cstdlib>

namespace telvo::testing {

namespace {

core::SystemTime advanced(core::SystemTime from, std::chrono::milliseconds by) {
  using core::SystemTime;
  const auto per_ms = std::chrono::duration_cast<SystemTime::duration>(
                          std::chrono::milliseconds(1)).count();
  SystemTime::rep step = 0;
  SystemTime::rep sum = 0;
  if (__builtin_mul_overflow(by.count(), per_ms, &step) ||
      __builtin_add_overflow(from.time_since_epoch().count(), step, &sum)) {
    return by.count() < 0 ? SystemTime::min() : SystemTime::max();
  }
  return SystemTime(SystemTime::duration(sum));
}

}  // namespace

core::SystemTime system_time_from_ms(std::int64_t millis) {
  return advanced(core::SystemTime{}, std::chrono::milliseconds(millis));
}

core::SystemTime system_time_at(std::string_view timestamp) {
  const auto millis = core::parse_timestamp_ms(timestamp);
  if (!millis) {
    std::fprintf(stderr, "unreadable test timestamp: %.*s\n", static_cast<int>(timestamp.size()),
                 timestamp.data());
    std::abort();
  }
  return system_time_from_ms(*millis);
}

FakeClock::FakeClock(std::string_view start) : now_(system_time_at(start)) {}

std::string FakeClock::now_timestamp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text = core::format_timestamp(now_);
  now_ = advanced(now_, step_);
  return text;
}

core::SystemTime FakeClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void FakeClock::set(core::SystemTime time) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = time;
}

void FakeClock::advance(std::chrono::milliseconds by) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = advanced(now_, by);
}

void FakeClock::set_step(std::chrono::milliseconds step) {
  std::lock_guard<std::mutex> lock(mutex_);
  step_ = step;
}

std::string FakeTaskIdGenerator::next_task_id() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++issued_;
  if (!queued_.empty()) {
    std::string id = std::move(queued_.front());
    queued_.pop_front();
    return id;
  }
  std::string count = std::to_string(++counter_);
  if (count.size() < 4) count.insert(0, 4 - count.size(), '0');
  return prefix_ + count;
}

void FakeTaskIdGenerator::queue(std::string id) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.push_back(std::move(id));
}

std::uint64_t FakeTaskIdGenerator::issued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return issued_;
}

}  // namespace telvo::testing
