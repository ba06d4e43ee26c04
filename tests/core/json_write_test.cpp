#include "core/json_write.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "core/json_parse.hpp"

namespace telvo::json {
namespace {

TEST(JsonWrite, FloatLayout) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {3.0, "3.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.2345e20, "1.2345e20"},
      {1.5, "1.5"},
      {123.456, "123.456"},
      {1234.5, "1234.5"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.001, "0.001"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {-2.5, "-2.5"},
      {-1e16, "-1e16"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_f64(c.value), c.text) << c.text;
    EXPECT_EQ(to_compact_string(Value(c.value)), c.text);
  }
}

// Every finite double spells with the shortest digits and reads back bit for bit.
TEST(JsonWrite, FloatSpellingReadsBackExactlyWithShortestDigits) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    const std::string text = format_f64(d);
    auto back = parse_json_value_from_slice(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_TRUE(back->is_float()) << text;
    std::uint64_t back_bits;
    const double bd = back->as_float();
    std::memcpy(&back_bits, &bd, sizeof bd);
    ASSERT_EQ(back_bits, bits) << text;

    char shortest[64];
    const auto r = std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::scientific);
    std::size_t digits = 0;
    for (const char* p = shortest; p < r.ptr && *p != 'e'; ++p) digits += (*p >= '0' && *p <= '9');
    // Our significant digits: the mantissa's digits without leading and trailing zeros.
    std::string sig;
    for (char c : text.substr(0, text.find('e'))) {
      if (c >= '0' && c <= '9') sig.push_back(c);
    }
    sig.erase(0, sig.find_first_not_of('0'));
    sig.erase(sig.find_last_not_of('0') + 1);
    EXPECT_EQ(sig.size(), digits) << text;
  }
}

TEST(JsonWrite, IntegersAndScalars) {
  EXPECT_EQ(to_compact_string(Value(std::uint64_t{18446744073709551615ull})), "18446744073709551615");
  EXPECT_EQ(to_compact_string(Value(std::int64_t{INT64_MIN})), "-9223372036854775808");
  EXPECT_EQ(to_compact_string(Value(0)), "0");
  EXPECT_EQ(to_compact_string(Value(3)), "3");
  EXPECT_EQ(to_compact_string(Value(3.0)), "3.0");
  EXPECT_EQ(to_compact_string(Value()), "null");
  EXPECT_EQ(to_compact_string(Value(true)), "true");
  EXPECT_EQ(to_compact_string(Value(false)), "false");
}

TEST(JsonWrite, EscapesOnlyQuoteBackslashAndControlBytes) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"\"\\\t\x1f", R"("\"\\\t\u001f")"},
      {std::string_view("\0\x01\x08\x09\x0a\x0b\x0c\x0d\x1a", 9),
       R"("\u0000\u0001\b\t\n\u000b\f\r\u001a")"},
      {"a/b\x7f\xC3\xA9\xF0\x9F\x98\x80", "\"a/b\x7f\xC3\xA9\xF0\x9F\x98\x80\""},
      {"a long run of plain text before a \"quote\" and after it",
       R"("a long run of plain text before a \"quote\" and after it")"},
      {"", R"("")"},
      // Bytes that are not UTF-8 are copied as they are.
      {"\xFF\xFE", "\"\xFF\xFE\""},
  };
  for (const Case& c : cases) {
    std::string out;
    write_json_string(c.text, out);
    EXPECT_EQ(out, c.written);
  }
}

Value example_object() {
  Object o;
  o.set("a", Array{Value(1), Value(2)});
  o.set("b", Object{});
  return Value(std::move(o));
}

TEST(JsonWrite, CompactFormHasNoWhitespace) {
  Object o;
  o.set("b", 1);
  o.set("a", Array{Value(true), Value()});
  EXPECT_EQ(to_compact_string(Value(std::move(o))), R"({"b":1,"a":[true,null]})");
  EXPECT_EQ(to_compact_string(example_object()), R"({"a":[1,2],"b":{}})");
  EXPECT_EQ(to_compact_string(Value(Array{})), "[]");
  EXPECT_EQ(to_compact_string(Value(Object{})), "{}");
}

TEST(JsonWrite, PrettyFormLayout) {
  EXPECT_EQ(to_pretty_string(example_object()),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"b\": {}\n"
            "}");
  Object inner;
  inner.set("a", Object{});
  EXPECT_EQ(to_pretty_string(Value(inner)), "{\n  \"a\": {}\n}");
  EXPECT_EQ(to_pretty_string(Value(Array{})), "[]");
  EXPECT_EQ(to_pretty_string(Value(Object{})), "{}");
  EXPECT_EQ(to_pretty_string(Value(1.0)), "1.0");
  EXPECT_EQ(to_pretty_string(Value(Array{Value(Array{}), Value(Array{Value("x")})})),
            "[\n  [],\n  [\n    \"x\"\n  ]\n]");

  // Written at a given level, as a record writer nests a free-form value.
  std::string sink = "{\n  \"v\": ";
  write_json_value_pretty(Value(Array{Value(1)}), sink, 1);
  EXPECT_EQ(sink, "{\n  \"v\": [\n    1\n  ]");
}

TEST(JsonWrite, ObjectsKeepTheirMemberOrderAfterRemoval) {
  Object o;
  o.set("a", 1);
  o.set("b", 2);
  o.set("c", 3);
  o.remove("a");
  EXPECT_EQ(to_compact_string(Value(std::move(o))), R"({"c":3,"b":2})");
}

TEST(JsonWrite, TextReadBackGivesTheSameText) {
  const std::string_view docs[] = {
      R"({"z":[1,-2,3.5,"s\n",null,true],"a":{"nested":{"deep":[[],{}]}},"e":1e-7})",
      R"([18446744073709551615,-9223372036854775808,-0.0,0.0,1e300])",
  };
  for (std::string_view d : docs) {
    auto v = parse_json_value_from_slice(d);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(to_compact_string(*v), d);
    auto again = parse_json_value_from_slice(to_pretty_string(*v));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(to_compact_string(*again), d);
  }
}

// Documents without escapes, where a size hint must be exact.
constexpr const char* kSizeHintDocuments[] = {
    "null", "[]", "{}", "[true,false,0,18446744073709551615,-9223372036854775808]",
    R"({"a":{"b":[1,-2,"x",null,{}]},"c":"été"})", R"([[[[]]],{"k":[]}])"};

TEST(CompactSizeHint, IsTheTextLengthUnlessStringsNeedEscapes) {
  for (const char* text : kSizeHintDocuments) {
    auto v = parse_json_value_from_slice(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(compact_size_hint(*v), to_compact_string(*v).size()) << text;
  }
  auto escaped = parse_json_value_from_slice(R"({"a\nb":"q\"uote\t"})");
  ASSERT_TRUE(escaped);
  EXPECT_LT(compact_size_hint(*escaped), to_compact_string(*escaped).size());
}

TEST(PrettySizeHint, IsTheIndentedTextLengthAtEachLevelUnlessStringsNeedEscapes) {
  for (const char* text : kSizeHintDocuments) {
    auto v = parse_json_value_from_slice(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(pretty_size_hint(*v), to_pretty_string(*v).size()) << text;
    for (std::size_t level : {1, 3}) {
      std::string nested;
      write_json_value_pretty(*v, nested, level);
      EXPECT_EQ(pretty_size_hint(*v, level), nested.size()) << text << " at level " << level;
    }
  }
  auto escaped = parse_json_value_from_slice(R"({"a\nb":"q\"uote\t"})");
  ASSERT_TRUE(escaped);
  EXPECT_LT(pretty_size_hint(*escaped), to_pretty_string(*escaped).size());
}

}  // namespace
}  // namespace telvo::json
