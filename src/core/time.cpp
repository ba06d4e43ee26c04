#include "core/time.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "core/ascii.hpp"

namespace telvo::core {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}


// Reads text[from, from + count) as an unsigned decimal made of ASCII digits only.
std::optional<std::uint64_t> read_digits(std::string_view text, std::size_t from,
                                         std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return value;
}

}  // namespace

SystemTime Clock::now() const { return std::chrono::system_clock::now(); }

Clock::Monotonic Clock::monotonic_now() const { return std::chrono::steady_clock::now(); }

void Clock::sleep_for(std::chrono::nanoseconds duration) const { std::this_thread::sleep_for(duration); }

std::string SystemClock::now_timestamp() const {
  return format_timestamp(std::chrono::system_clock::now());
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = month;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

namespace {

// "YYYY-MM-DDTHH:MM:SS.<fraction>Z" for `seconds` since the epoch (not negative) and a fraction
// of `digits` digits.
std::string format_utc(std::int64_t seconds, long long fraction, int digits) {
  const std::int64_t day_number = seconds / kSecondsPerDay;
  const std::int64_t second_of_day = seconds - day_number * kSecondsPerDay;
  const CivilDate date = civil_from_days(day_number);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%0*lldZ",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<long long>(second_of_day / 3600),
                static_cast<long long>(second_of_day % 3600 / 60),
                static_cast<long long>(second_of_day % 60), digits, fraction);
  return buffer;
}

}  // namespace

std::string format_timestamp_ms(std::int64_t unix_ms) {
  const std::int64_t total_ms = std::max<std::int64_t>(unix_ms, 0);
  return format_utc(total_ms / 1000, static_cast<long long>(total_ms % 1000), 3);
}

std::string format_timestamp(SystemTime time) {
  using namespace std::chrono;
  // Truncation toward zero equals flooring here: negative durations are clamped to the epoch.
  return format_timestamp_ms(duration_cast<milliseconds>(time.time_since_epoch()).count());
}

std::string format_timestamp_ticks(SystemTime time) {
  const unsigned __int128 ticks = unix_nanos(time) / 100;
  const auto seconds = static_cast<std::int64_t>(ticks / 10'000'000);
  const auto fraction = static_cast<long long>(ticks % 10'000'000);
  return format_utc(seconds, fraction, 7);
}

std::optional<std::int64_t> parse_utc_timestamp_ms(std::string_view text) {
  const std::size_t n = text.size();
  if (n < 20) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[n - 1] != 'Z') {
    return std::nullopt;
  }
  const auto year = read_digits(text, 0, 4);
  const auto month = read_digits(text, 5, 2);
  const auto day = read_digits(text, 8, 2);
  const auto hours = read_digits(text, 11, 2);
  const auto minutes = read_digits(text, 14, 2);
  const auto seconds = read_digits(text, 17, 2);
  if (!year || !month || !day || !hours || !minutes || !seconds) return std::nullopt;

  std::int64_t fraction_ms = 0;
  if (n == 21 || n > 30) return std::nullopt;
  if (n >= 22) {
    if (text[19] != '.') return std::nullopt;
    const std::size_t digits = n - 21;
    const auto value = read_digits(text, 20, digits);
    if (!value) return std::nullopt;
    std::uint64_t scale = 1;
    for (std::size_t i = 0; i < digits; ++i) scale *= 10;
    fraction_ms = static_cast<std::int64_t>(*value * 1000 / scale);
  }

  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hours > 23 || *minutes > 59 ||
      *seconds > 60) {
    return std::nullopt;
  }
  const auto y = static_cast<std::int64_t>(*year);
  const auto m = static_cast<std::uint32_t>(*month);
  const auto d = static_cast<std::uint32_t>(*day);
  const std::int64_t day_number = days_from_civil(y, m, d);
  if (civil_from_days(day_number) != CivilDate{y, m, d}) return std::nullopt;
  const std::int64_t second_count = day_number * kSecondsPerDay +
                                    static_cast<std::int64_t>(*hours * 3600 + *minutes * 60 + *seconds);
  return second_count * 1000 + fraction_ms;
}

std::optional<std::int64_t> parse_timestamp_ms(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7f) return std::nullopt;
  }
  if (text.size() >= 19 && text[17] == '6' && text[18] == '0') return std::nullopt;
  if (!text.empty() && text.back() == 'Z') return parse_utc_timestamp_ms(text);

  if (text.size() < 25) return std::nullopt;
  const std::string_view offset = text.substr(text.size() - 6);
  if ((offset[0] != '+' && offset[0] != '-') || offset[3] != ':') return std::nullopt;
  const auto offset_hours = read_digits(offset, 1, 2);
  const auto offset_minutes = read_digits(offset, 4, 2);
  if (!offset_hours || !offset_minutes || *offset_hours >= 24 || *offset_minutes >= 60) {
    return std::nullopt;
  }
  std::string utc(text.substr(0, text.size() - 6));
  utc.push_back('Z');
  const auto local = parse_utc_timestamp_ms(utc);
  if (!local) return std::nullopt;
  std::int64_t offset_ms = static_cast<std::int64_t>(*offset_hours * 60 + *offset_minutes) * 60000;
  if (offset[0] == '-') offset_ms = -offset_ms;
  std::int64_t result = 0;
  if (__builtin_sub_overflow(*local, offset_ms, &result)) return std::nullopt;
  return result;
}

unsigned __int128 unix_nanos(SystemTime time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch()).count();
  if (since_epoch < 0) return 0;
  return static_cast<unsigned __int128>(since_epoch);
}

std::string to_decimal(unsigned __int128 value) {
  char digits[40];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  std::string out(n, '0');
  std::reverse_copy(digits, digits + n, out.begin());
  return out;
}

std::string format_task_id(unsigned __int128 nanos, std::uint64_t counter) {
  std::string count = std::to_string(counter);
  if (count.size() < 4) count.insert(0, 4 - count.size(), '0');
  return "task-" + to_decimal(nanos) + "-" + count;
}

bool is_formatted_task_id(std::string_view id) {
  constexpr std::string_view kPrefix = "task-";
  const auto all_digits = [](std::string_view text) { return std::all_of(text.begin(), text.end(), core::is_digit); };
  if (!id.starts_with(kPrefix)) return false;
  const std::string_view rest = id.substr(kPrefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  const std::string_view counter = rest.substr(dash + 1);
  return counter.size() >= 4 && all_digits(rest.substr(0, dash)) && all_digits(counter);
}

std::string SequentialTaskIdGenerator::next_task_id() {
  // fetch_add wraps modulo 2^64, so the value after UINT64_MAX is 0.
  const std::uint64_t counter = counter_.fetch_add(1, std::memory_order_seq_cst) + 1;
  return format_task_id(unix_nanos(std::chrono::system_clock::now()), counter);
}

}  // namespace telvo::core
