#include "support/fake_clock.hpp"

#include <cstdio>
#include <cstdlib>

namespace telvo::testing {

namespace {

core::SystemTime advanced(core::SystemTime from, std::chrono::nanoseconds by) {
  using core::SystemTime;
  const auto step = std::chrono::duration_cast<SystemTime::duration>(by).count();
  SystemTime::rep sum = 0;
  if (__builtin_add_overflow(from.time_since_epoch().count(), step, &sum)) {
    return by.count() < 0 ? SystemTime::min() : SystemTime::max();
  }
  return SystemTime(SystemTime::duration(sum));
}

// A fixed, arbitrary start of the virtual monotonic clock.
constexpr core::Clock::Monotonic kMonotonicStart{std::chrono::hours(1000)};

}  // namespace

core::SystemTime system_time_from_ms(std::int64_t millis) {
  const std::int64_t limit = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 core::SystemTime::duration::max()).count();
  if (millis > limit) return core::SystemTime::max();
  if (millis < -limit) return core::SystemTime::min();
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

FakeClock::FakeClock(std::string_view start) : now_(system_time_at(start)), monotonic_(kMonotonicStart) {}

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

core::Clock::Monotonic FakeClock::monotonic_now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return monotonic_;
}

void FakeClock::sleep_for(std::chrono::nanoseconds duration) const {
  std::function<void(int)> hook;
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (duration.count() > 0) {
      now_ = advanced(now_, duration);
      monotonic_ += std::chrono::duration_cast<Monotonic::duration>(duration);
    }
    count = ++sleeps_;
    hook = on_sleep_;
  }
  if (hook) hook(count);
}

void FakeClock::set(core::SystemTime time) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = time;
}

void FakeClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = advanced(now_, by);
  if (by.count() > 0) monotonic_ += std::chrono::duration_cast<Monotonic::duration>(by);
}

void FakeClock::set_step(std::chrono::milliseconds step) {
  std::lock_guard<std::mutex> lock(mutex_);
  step_ = step;
}

void FakeClock::set_on_sleep(std::function<void(int)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_sleep_ = std::move(hook);
}

int FakeClock::sleeps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleeps_;
}

void FakeClock::reset_sleeps() {
  std::lock_guard<std::mutex> lock(mutex_);
  sleeps_ = 0;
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
