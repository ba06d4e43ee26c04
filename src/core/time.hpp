// Timestamps and task ids.
//
// Every time the system records or reports is text of one form: UTC, millisecond precision,
// fixed widths, "2026-03-07T09:05:03.042Z" (the year is padded to four digits, never cut).
// format_timestamp writes it (truncating to the millisecond; times before 1970 write the epoch);
// parse_utc_timestamp_ms and parse_timestamp_ms read it back into signed milliseconds since the
// Unix epoch, the second also taking a numeric "+hh:mm"/"-hh:mm" offset. The parsers give nothing
// for any text they do not take; callers decide what an unreadable timestamp means.
//
// Task ids are "task-{nanoseconds since the epoch}-{counter, at least four digits}".
//
// Threads: everything here may be called from any thread; SequentialTaskIdGenerator advances its
// counter with one atomic fetch-and-add.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ratio>
#include <string>
#include <string_view>

namespace telvo::core {

using SystemTime = std::chrono::system_clock::time_point;

// The one clock of the system: the wall time (as timestamp text and as a time point), a
// monotonic reading for elapsed times and throttling, and a sleep. Held by the task runtimes and
// host services as a shared interface object so that tests can substitute tests/support's
// FakeClock, on which a sleep moves virtual time. The three later readings default to the
// system's clocks.
class Clock {
 public:
  using Monotonic = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual std::string now_timestamp() const = 0;
  virtual SystemTime now() const;
  virtual Monotonic monotonic_now() const;
  virtual void sleep_for(std::chrono::nanoseconds duration) const;
};

class SystemClock final : public Clock {
 public:
  std::string now_timestamp() const override;
};

struct CivilDate {
  std::int64_t year = 1970;
  std::uint32_t month = 1;  // 1..12
  std::uint32_t day = 1;    // 1..31

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Proleptic Gregorian calendar, day 0 = 1970-01-01. Defined for |days| and |year| below 2^60;
// month and day must already be in range.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);
CivilDate civil_from_days(std::int64_t days);

// The system clock's time point ends in April 2262; the formatter over signed 64-bit
// milliseconds since the epoch covers every year up to about 292 million.
std::string format_timestamp(SystemTime time);
std::string format_timestamp_ms(std::int64_t unix_ms);
// The same form with seven fraction digits (100-nanosecond ticks, rounded down).
std::string format_timestamp_ticks(SystemTime time);

std::optional<std::int64_t> parse_utc_timestamp_ms(std::string_view text);
std::optional<std::int64_t> parse_timestamp_ms(std::string_view text);

// Nanoseconds since the Unix epoch; 0 for times before it.
unsigned __int128 unix_nanos(SystemTime time);
std::string to_decimal(unsigned __int128 value);

class TaskIdGenerator {
 public:
  virtual ~TaskIdGenerator() = default;
  virtual std::string next_task_id() = 0;
};

// "task-{nanos}-{counter:04}".
std::string format_task_id(unsigned __int128 nanos, std::uint64_t counter);
// Whether `id` has the form format_task_id gives (the ids a task runtime gives its tasks).
bool is_formatted_task_id(std::string_view id);

class SequentialTaskIdGenerator final : public TaskIdGenerator {
 public:
  // The first id carries counter 1; the counter wraps from the largest value to 0.
  std::string next_task_id() override;

 private:
  std::atomic<std::uint64_t> counter_{0};
};

// A steady-clock deadline `timeout` from now, saturated at the clock's largest time point so that
// huge time-outs (e.g. milliseconds::max()) never overflow. Negative time-outs mean now.
template <typename Rep, typename Period>
std::chrono::steady_clock::time_point steady_deadline_after(
    std::chrono::duration<Rep, Period> timeout) {
  using std::chrono::steady_clock;
  static_assert(std::ratio_greater_equal_v<Period, steady_clock::period>,
                "time-outs finer than the steady clock are not supported");
  const auto now = steady_clock::now();
  if (timeout <= timeout.zero()) return now;
  const auto room = steady_clock::time_point::max() - now;
  if (timeout >= std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(room)) {
    return steady_clock::time_point::max();
  }
  return now + std::chrono::duration_cast<steady_clock::duration>(timeout);
}

}  // namespace telvo::core
