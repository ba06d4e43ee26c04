// Test stand-ins for the clock and the task id generator.
//
// FakeClock is the one virtual clock of the tests. Its wall time answers a set time and moves
// only when told to (advance, set) or, with a step, by that much after every timestamp reading.
// Its monotonic reading starts at a fixed point and moves with advance() and sleep_for(), never
// with set(). A sleep returns at once: it moves both readings on by the duration, counts itself
// and then calls the on-sleep hook (outside the clock's lock) with the count, so that a test can
// change the world between two polls. FakeTaskIdGenerator hands out queued ids first, then
// "{prefix}{counter:04}" starting at 0001. Both are safe to share between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace telvo::testing {

// The instant `millis` milliseconds after the Unix epoch.
core::SystemTime system_time_from_ms(std::int64_t millis);
// The instant of a timestamp text; aborts the test program on an unreadable text.
core::SystemTime system_time_at(std::string_view timestamp);

class FakeClock final : public core::Clock {
 public:
  explicit FakeClock(std::string_view start = "2026-01-01T00:00:00.000Z");

  std::string now_timestamp() const override;
  core::SystemTime now() const override;
  Monotonic monotonic_now() const override;
  void sleep_for(std::chrono::nanoseconds duration) const override;

  void set(core::SystemTime time);
  void set(std::string_view timestamp) { set(system_time_at(timestamp)); }
  // Moves both readings on; the wall time saturates at the largest representable time.
  void advance(std::chrono::nanoseconds by);
  // Every now_timestamp() moves the wall time on by `step` after reading it.
  void set_step(std::chrono::milliseconds step);
  // Called after each sleep with the number of sleeps so far.
  void set_on_sleep(std::function<void(int)> hook);
  int sleeps() const;
  void reset_sleeps();

 private:
  mutable std::mutex mutex_;
  mutable core::SystemTime now_;
  mutable Monotonic monotonic_;
  std::chrono::milliseconds step_{0};
  mutable int sleeps_ = 0;
  std::function<void(int)> on_sleep_;
};

class FakeTaskIdGenerator final : public core::TaskIdGenerator {
 public:
  explicit FakeTaskIdGenerator(std::string prefix = "task-test-") : prefix_(std::move(prefix)) {}

  std::string next_task_id() override;
  // The next ids handed out, before the counter resumes (e.g. to force an id collision).
  void queue(std::string id);
  std::uint64_t issued() const;

 private:
  mutable std::mutex mutex_;
  std::string prefix_;
  std::deque<std::string> queued_;
  std::uint64_t counter_ = 0;
  std::uint64_t issued_ = 0;
};

}  // namespace telvo::testing
