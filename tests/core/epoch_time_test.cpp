#include "core/epoch_time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"

namespace telvo::core {
namespace {

json::Value parse(std::string_view text) { return json::parse_json_value_text(text).value(); }

// A FileTime read from a JSON value, as a record member reads it.
Result<FileTime, json::ReadError> read_time(json::Value value) { return deserialize_system_time(std::move(value)); }

std::string outcome(const Result<FileTime, json::ReadError>& r) {
  if (!r) return r.error().to_string();
  return "ticks " + std::to_string(r->ticks);
}

// A record holding times, to see the kind at work inside a table on both reading paths.
struct Times {
  FileTime at;
  std::optional<FileTime> maybe;
  friend bool operator==(const Times&, const Times&) = default;
};
TELVO_JSON_DECLARE_RECORD(Times);
TELVO_JSON_RECORD(Times, "Times", refuse_unknown, field<&R::at>("at"), field<&R::maybe>("maybe"))

TEST(EpochTimeRead, CarriesTruncatesAndBoundsTheTime) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {R"({"secs_since_epoch":10,"nanos_since_epoch":1500000000})", "ticks 115000000"},
      {R"({"secs_since_epoch":10,"nanos_since_epoch":2500000000})", "ticks 125000000"},
      {R"({"secs_since_epoch":1,"nanos_since_epoch":123456789})", "ticks 11234567"},
      {R"({"secs_since_epoch":0,"nanos_since_epoch":123})", "ticks 1"},
      {R"({"nanos_since_epoch":7,"secs_since_epoch":5})", "ticks 50000000"},
      {"[5, 7]", "ticks 50000000"},
      // The largest readable time: 2^63-1 ticks.
      {R"({"secs_since_epoch":922337203685,"nanos_since_epoch":477580799})",
       "ticks 9223372036854775807"},
      {R"({"secs_since_epoch":922337203685,"nanos_since_epoch":477580800})",
       "time value out of range"},
      {R"({"secs_since_epoch":922337203686,"nanos_since_epoch":0})", "time value out of range"},
      {R"({"secs_since_epoch":18446744073709551615,"nanos_since_epoch":999999999})",
       "time value out of range"},
      {R"({"secs_since_epoch":18446744073709551615,"nanos_since_epoch":1000000000})",
       "epoch offset overflows 64-bit seconds"},
      {R"({"secs_since_epoch":1,"nanos_since_epoch":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"secs_since_epoch":1.5,"nanos_since_epoch":0})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"secs_since_epoch":1,"nanos_since_epoch":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"nanos_since_epoch":1})", "missing field `secs_since_epoch`"},
      {R"({})", "missing field `secs_since_epoch`"},
      {R"({"secs_since_epoch":1})", "missing field `nanos_since_epoch`"},
      {R"({"secs_since_epoch":1,"nanos_since_epoch":0,"x":null})",
       "unknown field `x`, expected `secs_since_epoch` or `nanos_since_epoch`"},
      {"[5]", "invalid length 1, expected struct EpochTime with 2 elements"},
      {"[5, 7, 9]", "invalid length 3, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct EpochTime"},
      {"\"5\"", "invalid type: string \"5\", expected struct EpochTime"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_time(parse(c.input))), c.expected) << c.input;
  }
}

TEST(EpochTimeRead, TheRecordIsReadAsWrittenAndTheDurationCarried) {
  auto raw = json::from_value<EpochTime>(parse(R"({"secs_since_epoch":10,"nanos_since_epoch":2500000000})"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, (EpochTime{10, 2500000000u}));
  auto d = visit_system_time(parse(R"({"secs_since_epoch":10,"nanos_since_epoch":2500000000})"));
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (EpochTime{12, 500000000}));
  // No truncation before the conversion to a FileTime, and no epoch range: that is the caller's.
  EXPECT_EQ(visit_system_time(parse("[5, 7]")).value(), (EpochTime{5, 7}));
  EXPECT_EQ(visit_system_time(parse("[18446744073709551615, 999999999]")).value(),
            (EpochTime{18446744073709551615u, 999999999}));
  EXPECT_EQ(visit_system_time(parse("[18446744073709551615, 1000000000]")).error().to_string(),
            "epoch offset overflows 64-bit seconds");
}

TEST(EpochTimeRead, OptionalFormTakesNull) {
  for (auto reader : {&deserialize_optional_system_time, +[](json::Value v) {
                        return json::from_value<std::optional<FileTime>>(std::move(v));
                      }}) {
    auto none = reader(json::Value(nullptr));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto some = reader(parse("[1, 0]"));
    ASSERT_TRUE(some);
    EXPECT_EQ(*some, FileTime{10'000'000});
    EXPECT_FALSE(reader(parse("\"5\"")));
  }
}

TEST(EpochTimeRead, TextPathPositionsTheCarryAndRangeErrors) {
  auto r = json::from_text<Times>(
      "{\"at\": {\"secs_since_epoch\": 18446744073709551615,\n \"nanos_since_epoch\": "
      "1000000000}, \"maybe\": null}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "epoch offset overflows 64-bit seconds at line 2 column 33");
  r = json::from_text<Times>(R"({"at": [922337203686, 0], "maybe": null})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "time value out of range at line 1 column 24");
  r = json::from_text<Times>(R"({"at": [1, 0, 2], "maybe": null})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "trailing characters at line 1 column 15");
  auto ok = json::from_text<Times>(R"({"at": {"nanos_since_epoch": 1500000000, "secs_since_epoch": 1},
                                        "maybe": [2, 99]})");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(*ok, (Times{FileTime{25'000'000}, FileTime{20'000'000}}));
}

TEST(EpochTimeWrite, WritesSecondsThenNanosAndRefusesTimesBeforeTheEpoch) {
  auto v = system_time_to_json(FileTime{11'234'567});
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_compact_string(*v), R"({"secs_since_epoch":1,"nanos_since_epoch":123456700})");
  v = system_time_to_json(FileTime{std::numeric_limits<std::int64_t>::max()});
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_compact_string(*v),
            R"({"secs_since_epoch":922337203685,"nanos_since_epoch":477580700})");
  v = system_time_to_json(FileTime{0});
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_compact_string(*v), R"({"secs_since_epoch":0,"nanos_since_epoch":0})");
  v = system_time_to_json(FileTime{-1});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "time is before the Unix epoch");

  auto record = json::to_value(Times{FileTime{5}, std::nullopt});
  ASSERT_TRUE(record);
  EXPECT_EQ(json::to_compact_string(*record),
            R"({"at":{"secs_since_epoch":0,"nanos_since_epoch":500},"maybe":null})");
  EXPECT_FALSE(json::to_value(Times{FileTime{5}, FileTime{-5}}));
}

TEST(EpochTimeWrite, WrittenTimesReadBackEqual) {
  for (std::int64_t ticks : {std::int64_t{0}, std::int64_t{1}, std::int64_t{9'999'999},
                             std::int64_t{17'650'000'001'234'567},
                             std::numeric_limits<std::int64_t>::max()}) {
    auto v = system_time_to_json(FileTime{ticks});
    ASSERT_TRUE(v);
    auto back = read_time(std::move(v).value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ticks, ticks);
  }
}

TEST(FileTimeFrom, TruncatesFileSystemTimesToTheTick) {
  EXPECT_EQ(file_time_from_timespec(1, 123'456'789), FileTime{11'234'567});
  EXPECT_EQ(file_time_from_timespec(-1, 0), FileTime{-10'000'000});
  EXPECT_EQ(file_time_from_timespec(1, 1'000'000'000), std::nullopt);
  EXPECT_EQ(file_time_from_timespec(1, -1), std::nullopt);
  EXPECT_EQ(file_time_from_timespec(std::numeric_limits<std::int64_t>::max() / 1000, 0), std::nullopt);
  // A stamp taken of a file equals its written-and-read form.
  const FileTime taken = *file_time_from_timespec(1'765'000'000, 987'654'321);
  auto back = read_time(system_time_to_json(taken).value());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, taken);
}

}  // namespace
}  // namespace telvo::core
