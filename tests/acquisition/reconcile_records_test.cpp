#include "acquisition/records/reconcile_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/record_reading.hpp"

namespace telvo::acquisition {
namespace {

using ::telvo::test::ReaderCase;
using ::telvo::test::reader_outcome;

constexpr char kModified[] = R"({"secs_since_epoch":1765000000,"nanos_since_epoch":123456789})";

std::string stamp_with(std::string_view members) {
  return std::string(R"({"location":"/w/a.zip","expected":"sha256:aa","length":5,)") +
         std::string(members) + "}";
}

Stamp sample_stamp() {
  return Stamp{"/w/a.zip", "sha256:aa", 5, core::FileTime{17'650'000'001'234'567}, std::nullopt};
}

TEST(StampRead, SkipsUnknownKeysAndReadsTheTimes) {
  const Stamp plain = ::telvo::test::read_value<Stamp>(stamp_with(std::string(R"("modified":)") + kModified));
  EXPECT_EQ(plain, sample_stamp());  // 123456789 ns read as 123456700
  EXPECT_EQ(::telvo::test::read_value<Stamp>(
                stamp_with(std::string(R"("extra":{"deep":[1,2]},"modified":)") + kModified +
                           R"(,"created":null)")),
            plain);
  const Stamp created = ::telvo::test::read_value<Stamp>(
      R"(["/w/a.zip","sha256:aa",5,[1765000000,123456789],{"secs_since_epoch":1,"nanos_since_epoch":0}])");
  EXPECT_EQ(created.modified, plain.modified);
  EXPECT_EQ(created.created, core::FileTime{10'000'000});
}

TEST(StampRead, RefusesWhatTheTableDoesNotAllow) {
  const std::vector<ReaderCase> cases = {
      {R"({"location":"/w","expected":"e","modified":[1,0]})", "missing field `length`"},
      {R"({"location":"/w","expected":"e"})", "missing field `length`"},
      {R"({"location":"/w","expected":"e","length":1})", "missing field `modified`"},
      {R"({"location":"/w","expected":"e","length":1,"modified":null})",
       "invalid type: null, expected struct EpochTime"},
      {R"({"location":"/w","expected":"e","length":-1,"modified":[1,0]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"location":null,"expected":"e","length":1,"modified":[1,0]})",
       "invalid type: null, expected a string"},
      {R"({"location":"/w","expected":"e","length":1,"modified":[1,0],"created":[1]})",
       "invalid length 1, expected struct EpochTime with 2 elements"},
      {R"({"location":"/w","expected":"e","length":1,"modified":{"secs_since_epoch":1,"nanos_since_epoch":0,"x":1}})",
       "unknown field `x`, expected `secs_since_epoch` or `nanos_since_epoch`"},
      {R"({"location":"/w","expected":"e","length":1,"modified":[18446744073709551615,1000000000]})",
       "epoch offset overflows 64-bit seconds"},
      {R"(["/w","e",1,[1,0]])", "invalid length 4, expected struct Stamp with 5 elements"},
      {R"(["/w","e",1,[1,0],null,null])", "invalid length 6, expected fewer elements in array"},
      {"1", "invalid type: integer `1`, expected struct Stamp"},
  };
  for (const ReaderCase& c : cases) EXPECT_EQ(reader_outcome<Stamp>(c.input), c.expected) << c.input;
}

TEST(ProofRead, ReadsTheStampInEitherFormAndSkipsUnknownKeys) {
  const std::vector<ReaderCase> cases = {
      {R"({"copyId":"cpy-1","stamp":["/w","e",1,[1,0],null],"outcome":"present","checked":3})", "ok"},
      {R"(["cpy-1",["/w","e",1,[1,0],null],"changed"])", "ok"},
      {R"(["cpy-1",["/w","e",1,[1,0],null],"changed",null])",
       "invalid length 4, expected fewer elements in array"},
      {R"(["cpy-1",["/w","e",1,[1,0],null]])", "invalid length 2, expected struct Proof with 3 elements"},
      {R"({"copyId":"cpy-1","stamp":null,"outcome":"present"})", "invalid type: null, expected struct Stamp"},
      {R"({"copyId":"cpy-1","outcome":"present"})", "missing field `stamp`"},
      {R"({"stamp":["/w","e",1,[1,0],null]})", "missing field `copyId`"},
      {"null", "invalid type: null, expected struct Proof"},
  };
  for (const ReaderCase& c : cases) EXPECT_EQ(reader_outcome<Proof>(c.input), c.expected) << c.input;
}

TEST(ProofWrite, WritesKeysInOrderAndReadsBackEqual) {
  Proof proof{"cpy-1", sample_stamp(), "present"};
  auto written = serialize_proof(proof);
  ASSERT_TRUE(written);
  EXPECT_EQ(json::to_compact_string(*written),
            R"({"copyId":"cpy-1","stamp":{"location":"/w/a.zip","expected":"sha256:aa","length":5,)"
            R"("modified":{"secs_since_epoch":1765000000,"nanos_since_epoch":123456700},)"
            R"("created":null},"outcome":"present"})");
  auto back = deserialize_proof(std::move(written).value());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, proof);

  // A stamp taken of a file (nanosecond times truncated) survives writing and reading.
  proof.stamp.created = core::file_time_from_timespec(1'700'000'000, 999'999'999);
  auto again = deserialize_proof(serialize_proof(proof).value());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, proof);

  proof.stamp.modified = core::FileTime{-1};
  auto failed = serialize_proof(proof);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "time is before the Unix epoch");
  proof.stamp.modified = core::FileTime{0};
  proof.stamp.created = core::FileTime{-10};
  EXPECT_FALSE(serialize_proof(proof));
}

}  // namespace
}  // namespace telvo::acquisition
