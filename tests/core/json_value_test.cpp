#include "core/json_value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvo::json {
namespace {

std::vector<std::string> keys(const Object& o) {
  std::vector<std::string> out;
  for (const auto& m : o) out.push_back(m.key);
  return out;
}

TEST(JsonObject, SetReplacesInPlaceAndAppendsNewKeys) {
  Object o;
  o.set("a", 1);
  o.set("b", 2);
  o.set("a", 3);
  o.set("c", 4);
  EXPECT_EQ(keys(o), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*o.find("a"), Value(3));
}

TEST(JsonObject, RemoveMovesLastMemberIntoTheGap) {
  Object o;
  o.set("a", 1);
  o.set("b", 2);
  o.set("c", 3);
  EXPECT_TRUE(o.remove("a"));
  EXPECT_EQ(keys(o), (std::vector<std::string>{"c", "b"}));
  EXPECT_FALSE(o.remove("zzz"));
  EXPECT_EQ(keys(o), (std::vector<std::string>{"c", "b"}));
}

TEST(JsonObject, LargeObjectsKeepRulesWithTheirIndex) {
  Object o;
  for (int i = 0; i < 100; ++i) o.set("k" + std::to_string(i), i);
  o.set("k5", Value("five"));
  EXPECT_EQ(o.size(), 100u);
  EXPECT_EQ(o.at_index(5).value, Value("five"));
  EXPECT_TRUE(o.remove("k0"));
  EXPECT_EQ(o.at_index(0).key, "k99");
  EXPECT_EQ(*o.find("k99"), Value(99));
  o.set("new", true);
  EXPECT_EQ(o.at_index(99).key, "new");
  Object copy = o;
  EXPECT_EQ(copy, o);
  EXPECT_NE(copy.find("k42"), nullptr);
}

TEST(JsonValue, NumberKindsAreKept) {
  EXPECT_EQ(Value(std::int64_t{-1}).kind(), Kind::Negative);
  EXPECT_EQ(Value(std::int64_t{7}).kind(), Kind::Unsigned);
  EXPECT_EQ(Value(UINT64_MAX).as_unsigned(), UINT64_MAX);
  EXPECT_EQ(Value(3.0).kind(), Kind::Float);
  EXPECT_NE(Value(3.0), Value(std::uint64_t{3}));
}

}  // namespace
}  // namespace telvo::json
