// Test stand-ins for the wall clock and the task id generator.
//
// FakeClock answers a set time and moves only when told to (advance, set) or, with a step,
// by that much after every reading. FakeTaskIdGenerator hands out queued ids first, then
// "{prefix}{counter:04}" starting at 0001. Both are safe to share between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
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

  core::SystemTime now() const;
  void set(core::SystemTime time);
  void set(std::string_view timestamp) { set(system_time_at(timestamp)); }
  // Saturates at the largest representable time.
  void advance(std::chrono::milliseconds by);
  // Every now_timestamp() moves the clock on by `step` after reading it.
  void set_step(std::chrono::milliseconds step);

 private:
  mutable std::mutex mutex_;
  mutable core::SystemTime now_;
  std::chrono::milliseconds step_{0};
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
