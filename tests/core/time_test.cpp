#include "core/time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_clock.hpp"

namespace telvo::core {
namespace {

using namespace std::chrono;
using testing::system_time_from_ms;

SystemTime at_nanos(std::int64_t ns) { return SystemTime(nanoseconds(ns)); }

TEST(FormatTimestamp, WritesTheFixedWidthUtcForm) {
  struct Case {
    SystemTime time;
    const char* text;
  };
  const std::vector<Case> cases = {
      {SystemTime{}, "1970-01-01T00:00:00.000Z"},
      {at_nanos(1'500'000'000), "1970-01-01T00:00:01.500Z"},
      // Truncated, never rounded up into the next second.
      {at_nanos(1'999'999'900), "1970-01-01T00:00:01.999Z"},
      {at_nanos(-1), "1970-01-01T00:00:00.000Z"},  // before the epoch: the epoch
      {at_nanos(-86'400'000'000'000), "1970-01-01T00:00:00.000Z"},
      {system_time_from_ms(1'772'874'303'042), "2026-03-07T09:05:03.042Z"},
      {system_time_from_ms(1'767'225'599'999), "2025-12-31T23:59:59.999Z"},
      {system_time_from_ms(1'767'225'600'000), "2026-01-01T00:00:00.000Z"},
      {system_time_from_ms(951'782'400'000), "2000-02-29T00:00:00.000Z"},
      {system_time_from_ms(4'107'542'400'000), "2100-03-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_timestamp(c.time), c.text);
}

TEST(FormatTimestamp, LatestRepresentableTimeStaysWellFormed) {
  const std::string text = format_timestamp(SystemTime::max());
  EXPECT_EQ(text, "2262-04-11T23:47:16.854Z");
}

// Times past what the system clock can hold (April 2262) are formatted from milliseconds, with
// every digit of years past 9999; each reads back to the same value.
TEST(FormatTimestamp, MillisecondsReachFarYears) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  const std::vector<Case> cases = {
      {9'223'372'800'000, "2262-04-12T00:00:00.000Z"},
      {32'503'680'000'000, "3000-01-01T00:00:00.000Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
      {253'402'300'800'000, "10000-01-01T00:00:00.000Z"},
      {std::numeric_limits<std::int64_t>::max(), "292278994-08-17T07:12:55.807Z"},
      {-1, "1970-01-01T00:00:00.000Z"},
      {std::numeric_limits<std::int64_t>::min(), "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_timestamp_ms(c.ms), c.text);
    if (c.ms >= 0 && c.ms <= 253'402'300'799'999) {
      EXPECT_EQ(parse_utc_timestamp_ms(c.text), c.ms) << c.text;
    }
  }
}

TEST(CivilCalendar, DaysAndDatesAreInverse) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(civil_from_days(-719468), (CivilDate{0, 3, 1}));
  EXPECT_EQ(civil_from_days(-719469), (CivilDate{0, 2, 29}));  // year 0 is a leap year
  for (std::int64_t d = -800'000; d <= 3'000'000; d += 37) {
    const CivilDate c = civil_from_days(d);
    ASSERT_EQ(days_from_civil(c.year, c.month, c.day), d);
  }
}

TEST(ParseUtcTimestamp, AcceptedTexts) {
  struct Case {
    const char* text;
    std::int64_t millis;
  };
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2024-02-29T12:00:00Z", 1'709'208'000'000},
      {"2026-03-07T09:05:03.042Z", 1'772'874'303'042},
      {"2026-03-07T09:05:03.5Z", 1'772'874'303'500},          // one digit: 500 ms
      {"2026-03-07T09:05:03.1239Z", 1'772'874'303'123},       // truncated
      {"2026-03-07T09:05:03.123456789Z", 1'772'874'303'123},  // nine digits
      {"2026-03-07T09:05:03.999999999Z", 1'772'874'303'999},
      // A leap second reads as the first second of the next minute.
      {"2016-12-31T23:59:60Z", 1'483'228'800'000},
      {"0000-01-01T00:00:00Z", -62'167'219'200'000},
      {"9999-12-31T23:59:59.999Z", 253'402'300'799'999},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_utc_timestamp_ms(c.text), c.millis) << c.text;
}

// Texts neither parser takes.
const std::vector<const char*> kRefusedByBoth = {
    "",
    "2024-01-01T00:00:00",            // no zone
    "2024-01-01T00:00Z",              // missing seconds
    "2024-01-01T00:00:00.Z",          // point without digits (21 bytes)
    "2024-01-01T00:00:00.0123456789Z",  // ten fraction digits
    "2024-01-01T00:00:00,123Z",
    "2024-01-01t00:00:00Z",
    "2024-01-01T00:00:00z",
    "2024-01-01 00:00:00Z",
    "2024-+1-01T00:00:00Z",
    "2024-01-0 T00:00:00Z",
    "2023-02-29T12:00:00Z",
    "2024-04-31T00:00:00Z",
    "2024-13-01T00:00:00Z",
    "2024-00-10T00:00:00Z",
    "2024-01-00T00:00:00Z",
    "2024-01-01T24:00:00Z",
    "2024-01-01T00:60:00Z",
    "2024-01-01T00:00:61Z",
    "2024-01-01T00:00:00.12aZ",
    "12024-01-01T00:00:00Z",
};

TEST(ParseUtcTimestamp, RefusedTexts) {
  for (const char* text : kRefusedByBoth) EXPECT_EQ(parse_utc_timestamp_ms(text), std::nullopt) << text;
  // Offsets belong to the other parser only.
  EXPECT_EQ(parse_utc_timestamp_ms("2026-03-07T09:00:00+09:00"), std::nullopt);
}

TEST(ParseTimestamp, TakesUtcAndNumericOffsets) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> millis;
  };
  const std::int64_t utc_midnight_250 = *parse_utc_timestamp_ms("2026-03-07T00:00:00.250Z");
  const std::vector<Case> cases = {
      {"2026-03-07T09:00:00.250+09:00", utc_midnight_250},
      {"2026-03-07T09:00:00.250Z", utc_midnight_250 + 9 * 3'600'000},
      {"2026-03-06T23:00:00.250-01:00", utc_midnight_250},
      {"2026-03-07T00:00:00.250-00:00", utc_midnight_250},  // negative zero means UTC
      {"2026-03-07T23:59:00+23:59", *parse_utc_timestamp_ms("2026-03-07T00:00:00Z")},
      {"2026-03-07T09:00:00+24:00", std::nullopt},
      {"2026-03-07T09:00:00+09:60", std::nullopt},
      {"2026-03-07T09:00:00+0900", std::nullopt},
      {"2026-03-07T09:00:00+09", std::nullopt},
      {"2026-03-07T09:00:00 09:00", std::nullopt},
      {"2026-03-07T09:00:00+09:00Z", std::nullopt},
      {"2016-12-31T23:59:60Z", std::nullopt},  // no leap second here
      {"2016-12-31T23:59:60+00:00", std::nullopt},
      {"2026-03-07T09:00:00\xC3\xA9Z", std::nullopt},  // non-ASCII
      {"1970-01-01T00:00:00.001+00:01", -59'999},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp_ms(c.text), c.millis) << c.text;
  for (const char* text : kRefusedByBoth) EXPECT_EQ(parse_timestamp_ms(text), std::nullopt) << text;
}

TEST(ParseTimestamp, FormattedTimesReadBackTruncatedToTheMillisecond) {
  for (std::int64_t ns : {0LL, 1LL, 999'999LL, 1'500'000'123LL, 1'772'874'303'042'999'999LL,
                          951'782'399'999'999'999LL}) {
    const std::string text = format_timestamp(at_nanos(ns));
    EXPECT_EQ(parse_utc_timestamp_ms(text), ns / 1'000'000) << text;
    EXPECT_EQ(parse_timestamp_ms(text), ns / 1'000'000) << text;
  }
}

TEST(TaskIds, FormAndCounter) {
  EXPECT_EQ(format_task_id(0, 1), "task-0-0001");
  EXPECT_EQ(format_task_id(1'772'874'303'042'000'001ULL, 10000),
            "task-1772874303042000001-10000");
  const unsigned __int128 huge = static_cast<unsigned __int128>(1) << 100;
  EXPECT_EQ(format_task_id(huge, 12), "task-1267650600228229401496703205376-0012");
  EXPECT_EQ(format_task_id(5, std::numeric_limits<std::uint64_t>::max()),
            "task-5-18446744073709551615");
  EXPECT_EQ(unix_nanos(at_nanos(-5)), 0u);
  EXPECT_EQ(to_decimal(0), "0");
}

std::string counter_of(const std::string& id) { return id.substr(id.rfind('-') + 1); }

TEST(TaskIds, EachGeneratorCountsFromOne) {
  SequentialTaskIdGenerator a;
  SequentialTaskIdGenerator b;
  const std::string first = a.next_task_id();
  EXPECT_EQ(first.rfind("task-", 0), 0u);
  EXPECT_EQ(counter_of(first), "0001");
  EXPECT_EQ(counter_of(b.next_task_id()), "0001");
  std::string last;
  for (int i = 2; i <= 10000; ++i) last = a.next_task_id();
  EXPECT_EQ(counter_of(last), "10000");
}

TEST(TaskIds, ConcurrentCallersGetDistinctCounters) {
  SequentialTaskIdGenerator gen;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) seen[t].push_back(counter_of(gen.next_task_id()));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> counters;
  for (const auto& v : seen) counters.insert(v.begin(), v.end());
  EXPECT_EQ(counters.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(SteadyDeadline, SaturatesInsteadOfOverflowing) {
  const auto max = std::chrono::steady_clock::time_point::max();
  EXPECT_EQ(steady_deadline_after(milliseconds::max()), max);
  EXPECT_EQ(steady_deadline_after(hours::max()), max);
  EXPECT_EQ(steady_deadline_after(nanoseconds::max()), max);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_GE(steady_deadline_after(milliseconds(-5)), before);
  EXPECT_LT(steady_deadline_after(seconds(1)), max);
}

}  // namespace
}  // namespace telvo::core

namespace telvo::core {
namespace {

TEST(FormatTimestampTicks, SevenFractionDigitsRoundedDown) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(format_timestamp_ticks(SystemTime(nanoseconds(1'234'567'899))), "1970-01-01T00:00:01.2345678Z");
  EXPECT_EQ(format_timestamp_ticks(SystemTime(nanoseconds(-5))), "1970-01-01T00:00:00.0000000Z");
  EXPECT_EQ(format_timestamp_ticks(testing::system_time_from_ms(1'772'874'303'042)), "2026-03-07T09:05:03.0420000Z");
}

TEST(FakeClockReadings, SleepsMoveVirtualTimeAndSetMovesOnlyTheWallTime) {
  testing::FakeClock clock("2026-01-01T00:00:00.000Z");
  const Clock::Monotonic start = clock.monotonic_now();
  std::vector<int> seen;
  clock.set_on_sleep([&](int n) { seen.push_back(n); });
  clock.sleep_for(std::chrono::milliseconds(250));
  clock.sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(clock.sleeps(), 2);
  EXPECT_EQ(clock.now_timestamp(), "2026-01-01T00:00:00.500Z");
  EXPECT_EQ(clock.monotonic_now() - start, std::chrono::milliseconds(500));
  clock.set("2020-01-01T00:00:00.000Z");
  EXPECT_EQ(clock.monotonic_now() - start, std::chrono::milliseconds(500));
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(clock.now_timestamp(), "2020-01-01T00:00:01.000Z");
  EXPECT_EQ(clock.monotonic_now() - start, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace telvo::core
