#include "core/json_value_eq.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/json_parse.hpp"

namespace telvo::json {
namespace {

Value parse(std::string_view text) { return parse_json_value_text(text).value(); }

TEST(JsonValueEq, ComparesObjectsRegardlessOfMemberOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},
      {R"({"a":{"x":null,"y":true}})", R"({"a":{"y":true,"x":null}})", true},
      {"[1,2]", "[2,1]", false},
      {"[1,2]", "[1,2,3]", false},
      {"1", "1.0", false},
      {"\"1\"", "1", false},
      {"0.0", "-0.0", true},
      {"-1", "-1", true},
      {"-1", "-1.0", false},
      {"18446744073709551615", "18446744073709551615", true},
      {"true", "false", false},
      {"null", "null", true},
      {"null", "false", false},
      {R"("\u00e9")", R"("e\u0301")", false},  // no normalisation
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"({"a":1,"b":2})", R"({"a":1,"c":2})", false},
      {R"({"a":1})", R"({"A":1})", false},
      {"{}", "{}", true},
      {"[]", "{}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_value_eq(parse(c.a), parse(c.b)), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(json_value_eq(parse(c.b), parse(c.a)), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(JsonValueEq, LargeObjectsFindMembersByKey) {
  Object a;
  Object b;
  for (int i = 0; i < 2000; ++i) a.insert("k" + std::to_string(i), Value(std::uint64_t(i)));
  for (int i = 1999; i >= 0; --i) b.insert("k" + std::to_string(i), Value(std::uint64_t(i)));
  EXPECT_TRUE(json_value_eq(Value(a), Value(b)));
  EXPECT_FALSE(Value(a) == Value(b));  // the ordered comparison stays as it was
  b.insert("k7", Value(std::uint64_t(8)));
  EXPECT_FALSE(json_value_eq(Value(a), Value(b)));
}

}  // namespace
}  // namespace telvo::json
