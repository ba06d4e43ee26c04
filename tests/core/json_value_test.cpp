#include "core/json_value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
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

// One value of each kind; the string is longer than a short-string buffer.
std::vector<Value> one_of_each_kind() {
  Object nested;
  nested.set("list", Value(Array{Value("x"), Value(2.5), Value()}));
  nested.set("text", Value(std::string(40, 't')));
  return {Value(), Value(true), Value(std::uint64_t{42}), Value(std::int64_t{-42}), Value(-0.5),
          Value(std::string(40, 's')), Value(Array{Value(1), Value(Object(nested))}), Value(std::move(nested))};
}

TEST(JsonValue, CopiesMovesAndAssignmentsBetweenEveryKindKeepTheValue) {
  const std::vector<Value> values = one_of_each_kind();
  for (const Value& from : values) {
    for (const Value& onto : values) {
      Value copied = onto;
      copied = from;
      EXPECT_EQ(copied, from);
      Value source = from;
      Value moved = onto;
      moved = std::move(source);
      EXPECT_EQ(moved, from);
      EXPECT_EQ(source.kind(), from.kind());  // moved from, still of its kind
    }
    Value held = from;
    Value constructed(std::move(held));
    EXPECT_EQ(constructed, from);
    Value& self = constructed;
    constructed = self;
    constructed = std::move(self);
    EXPECT_EQ(constructed, from);
  }
}

TEST(JsonValue, TakesOneOfItsOwnElements) {
  Value moved = one_of_each_kind().back();
  moved = std::move(moved.as_object().find("list")->as_array()[0]);
  EXPECT_EQ(moved, Value("x"));
  Value copied = one_of_each_kind().back();
  copied = *copied.as_object().find("list");
  EXPECT_EQ(copied, Value(Array{Value("x"), Value(2.5), Value()}));
}

TEST(JsonValue, AccessorOfAnotherKindThrows) {
  const std::vector<Value> values = one_of_each_kind();
  EXPECT_THROW((void)values[0].as_bool(), std::bad_variant_access);
  EXPECT_THROW((void)values[2].as_negative(), std::bad_variant_access);
  EXPECT_THROW((void)values[5].as_array(), std::bad_variant_access);
  EXPECT_THROW((void)values[7].as_string(), std::bad_variant_access);
  EXPECT_EQ(values[3].as_negative(), -42);
}

}  // namespace
}  // namespace telvo::json
