#include "core/json_parse.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text_reader.hpp"
#include "core/json_write.hpp"

namespace telvo::json {
namespace {

using namespace std::string_view_literals;

struct ErrorCase {
  std::string_view input;
  std::string_view message;
  std::size_t line;
  std::size_t column;
};

void expect_error(const Result<Value, ReadError>& r, const ErrorCase& c) {
  ASSERT_FALSE(r.has_value()) << "input: " << c.input;
  EXPECT_EQ(r.error().message, c.message) << "input: " << c.input;
  EXPECT_EQ(r.error().line, c.line) << "input: " << c.input;
  EXPECT_EQ(r.error().column, c.column) << "input: " << c.input;
  EXPECT_TRUE(r.error().has_position);
}

TEST(JsonParse, SyntaxErrorsCarryMessageLineAndColumn) {
  const ErrorCase cases[] = {
      // document
      {""sv, "EOF while parsing a value", 1, 0},
      {"   "sv, "EOF while parsing a value", 1, 3},
      {" \n\t\r"sv, "EOF while parsing a value", 2, 2},
      {"\xEF\xBB\xBF{}"sv, "expected value", 1, 1},
      {"\f1"sv, "expected value", 1, 1},
      {"{} x"sv, "trailing characters", 1, 4},
      {"{}{}"sv, "trailing characters", 1, 3},
      {"1 2"sv, "trailing characters", 1, 3},
      {"]"sv, "expected value", 1, 1},
      // arrays
      {"["sv, "EOF while parsing a list", 1, 1},
      {"[1"sv, "EOF while parsing a list", 1, 2},
      {"[1,"sv, "EOF while parsing a value", 1, 3},
      {"[1,]"sv, "trailing comma", 1, 4},
      {"[1 2]"sv, "expected `,` or `]`", 1, 4},
      {"[,1]"sv, "expected value", 1, 2},
      {"[1,\n]"sv, "trailing comma", 2, 1},
      // objects
      {"{"sv, "EOF while parsing an object", 1, 1},
      {"{\"a\""sv, "EOF while parsing an object", 1, 4},
      {"{\"a\":"sv, "EOF while parsing a value", 1, 5},
      {"{\"a\":1"sv, "EOF while parsing an object", 1, 6},
      {"{\"a\":1,"sv, "EOF while parsing a value", 1, 7},
      {"{\"a\":1,}"sv, "trailing comma", 1, 8},
      {"{\"a\":1 \"b\":2}"sv, "expected `,` or `}`", 1, 8},
      {"{\"a\" 1}"sv, "expected `:`", 1, 6},
      {"{1:2}"sv, "key must be a string", 1, 2},
      {"{,}"sv, "key must be a string", 1, 2},
      {"{\"a\":}"sv, "expected value", 1, 6},
      // literals
      {"tru"sv, "EOF while parsing a value", 1, 3},
      {"trux"sv, "expected ident", 1, 4},
      {"nulL"sv, "expected ident", 1, 4},
      {"[fals]"sv, "expected ident", 1, 6},
      {"{\n  \"a\": trux\n}"sv, "expected ident", 2, 11},
      {"[tru\n]"sv, "expected ident", 2, 0},
      // numbers
      {"01"sv, "invalid number", 1, 2},
      {"-"sv, "EOF while parsing a value", 1, 1},
      {"-a"sv, "invalid number", 1, 2},
      {"[-]"sv, "invalid number", 1, 3},
      {"1."sv, "EOF while parsing a value", 1, 2},
      {"1.a"sv, "invalid number", 1, 3},
      {"[1.]"sv, "invalid number", 1, 4},
      {"1e"sv, "EOF while parsing a value", 1, 2},
      {"1e+"sv, "EOF while parsing a value", 1, 3},
      {"1ea"sv, "invalid number", 1, 3},
      {"1e400"sv, "number out of range", 1, 5},
      {"[-1.5e99999999999999999999]"sv, "number out of range", 1, 26},
      {"+1"sv, "expected value", 1, 1},
      {".5"sv, "expected value", 1, 1},
      // strings
      {"\"abc"sv, "EOF while parsing a string", 1, 4},
      {"\"abc\\"sv, "EOF while parsing a string", 1, 5},
      {"\"\\x\""sv, "invalid escape", 1, 3},
      {"\"\\uDC00\""sv, "lone leading surrogate in hex escape", 1, 7},
      {"\"\\uD800\""sv, "unexpected end of hex escape", 1, 8},
      {"\"\\uD800\\n\""sv, "unexpected end of hex escape", 1, 9},
      {"\"\\uD800\\u0041\""sv, "lone leading surrogate in hex escape", 1, 13},
      {"\"\\uD800"sv, "EOF while parsing a string", 1, 7},
      {"\"a\x01\""sv, "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {"\"a\0\""sv, "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {"[\"a\nb\"]"sv, "control character (\\u0000-\\u001F) found while parsing a string", 2, 0},
      {"{\"a\tb\":1}"sv, "control character (\\u0000-\\u001F) found while parsing a string", 1, 4},
  };
  for (const ErrorCase& c : cases) {
    expect_error(parse_json_value_from_slice(c.input), c);
    expect_error(parse_json_value_text(c.input), c);
  }
}

// Files other programs write may begin with a UTF-8 byte-order mark: the published reader takes
// one, and nothing else the strict readers refuse.
TEST(JsonParse, PublishedDocumentsTakeOneLeadingByteOrderMark) {
  const auto marked = parse_published_json("\xEF\xBB\xBF{\"a\":1}"sv);
  ASSERT_TRUE(marked.has_value()) << marked.error().to_string();
  EXPECT_EQ(marked->get("a")->as_unsigned(), 1u);
  EXPECT_TRUE(parse_published_json("[]"sv).has_value());
  const ErrorCase refused[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}"sv, "expected value", 1, 1},
      {" \xEF\xBB\xBF{}"sv, "expected value", 1, 2},
      {"\xEF\xBB\xBF"sv, "EOF while parsing a value", 1, 0},
      {"\xEF\xBB{}"sv, "expected value", 1, 1},
  };
  for (const ErrorCase& c : refused) expect_error(parse_published_json(c.input), c);
}

TEST(JsonParse, FullTextAppendsThePosition) {
  auto r = parse_json_value_from_slice("{\"a\":1,}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "trailing comma at line 1 column 8");
}

std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonParse, NestingStopsAtTheHundredTwentyEighthOpenBracket) {
  EXPECT_TRUE(parse_json_value_from_slice(nested(127, "[", "]")).has_value());
  std::string mixed;
  for (int i = 0; i < 127; ++i) mixed += (i % 2) ? "{\"k\":" : "[";
  mixed += "0";
  for (int i = 126; i >= 0; --i) mixed += (i % 2) ? "}" : "]";
  EXPECT_TRUE(parse_json_value_from_slice(mixed).has_value());

  expect_error(parse_json_value_from_slice(nested(128, "[", "]")),
               {"", "recursion limit exceeded", 1, 128});
  std::string deep_objects;
  for (int i = 0; i < 128; ++i) deep_objects += "{\"k\":";
  expect_error(parse_json_value_text(deep_objects), {"", "recursion limit exceeded", 1, 128 * 5 - 4});
  // Far deeper input fails at the same place and does not exhaust the stack.
  expect_error(parse_json_value_from_slice(std::string(1'000'000, '[')),
               {"", "recursion limit exceeded", 1, 128});
}

TEST(JsonParse, NumbersKeepTheirKind) {
  struct Case {
    std::string_view text;
    Value expected;
  };
  const Case cases[] = {
      {"0", Value(std::uint64_t{0})},
      {"18446744073709551615", Value(std::uint64_t{18446744073709551615ull})},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-1", Value(std::int64_t{-1})},
      {"-9223372036854775808", Value(std::int64_t{INT64_MIN})},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"-18446744073709551615", Value(-18446744073709551615.0)},
      {"5.0", Value(5.0)},
      {"5e0", Value(5.0)},
      {"1E+2", Value(100.0)},
      {"0.1", Value(0.1)},
      {"1e-400", Value(0.0)},
      {"4.9e-324", Value(4.9e-324)},
      {"1.7976931348623157e308", Value(1.7976931348623157e308)},
      {"123456789012345678901234567890", Value(1.2345678901234568e29)},
      {"0e99999999999999999999", Value(0.0)},
  };
  for (const Case& c : cases) {
    auto r = parse_json_value_from_slice(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(r->kind(), c.expected.kind()) << c.text;
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  auto minus_zero = parse_json_value_from_slice("-0");
  ASSERT_TRUE(minus_zero.has_value());
  ASSERT_TRUE(minus_zero->is_float());
  EXPECT_TRUE(std::signbit(minus_zero->as_float()));
  auto tiny_negative = parse_json_value_from_slice("-1e-400");
  ASSERT_TRUE(tiny_negative.has_value());
  EXPECT_TRUE(std::signbit(tiny_negative->as_float()));
}

TEST(JsonParse, HugeNumbersFailOrUnderflowWithoutTrouble) {
  const std::string huge = "1" + std::string(100'000, '7');
  expect_error(parse_json_value_from_slice(huge), {"", "number out of range", 1, huge.size()});
  auto big = parse_json_value_from_slice("1" + std::string(300, '0'));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(*big, Value(1e300));
  auto tiny = parse_json_value_from_slice("0." + std::string(100'000, '0') + "1e-99999");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(*tiny, Value(0.0));
  auto long_fraction = parse_json_value_from_slice("0." + std::string(50'000, '3'));
  ASSERT_TRUE(long_fraction.has_value());
  EXPECT_EQ(*long_fraction, Value(1.0 / 3.0));
}

TEST(JsonParse, StringsDecodeEscapesAndSurrogatePairs) {
  auto r = parse_json_value_from_slice(
      R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC", "\ud83d\ude00", "\u0000", "caf\u00e9 plain"])");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const Array& a = r->as_array();
  EXPECT_EQ(a[0].as_string(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(a[1].as_string(), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(a[2].as_string(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(a[3].as_string(), std::string(1, '\0'));
  EXPECT_EQ(a[4].as_string(), "caf\xC3\xA9 plain");
}

TEST(JsonParse, ByteSliceReaderRefusesInvalidUtf8WhereTheTextReaderTrustsIt) {
  const ErrorCase cases[] = {
      {"\"\xFF\""sv, "invalid unicode code point", 1, 3},
      {"{\"\xC3\":1}"sv, "invalid unicode code point", 1, 4},
      {"[\"ok\",\"a\\n\xED\xA0\x80\"]"sv, "invalid unicode code point", 1, 14},  // encoded surrogate
      {"\"\xC0\xAF\""sv, "invalid unicode code point", 1, 4},                    // overlong
      {"\"\xF4\x90\x80\x80\""sv, "invalid unicode code point", 1, 6},            // above U+10FFFF
      {"\"abcdefgh\xE2\x82\""sv, "invalid unicode code point", 1, 12},          // truncated
  };
  for (const ErrorCase& c : cases) {
    expect_error(parse_json_value_from_slice(c.input), c);
    EXPECT_TRUE(parse_json_value_text(c.input).has_value()) << c.input;
  }
  auto ok = parse_json_value_from_slice("\"\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9\"");
  ASSERT_TRUE(ok.has_value());
}

// Strings and whitespace are scanned in blocks: a byte that ends a plain run (quote, escape,
// control byte), a byte above 0x7F, or the end of a blank run is found wherever it falls in or
// across a block, also when the input ends soon after it.
TEST(JsonParse, StringAndBlankScansFindTheirEndAtEveryOffset) {
  for (std::size_t k = 0; k <= 40; ++k) {
    const std::string before(k, 'a');
    const std::string after(40 - k, 'b');
    for (const std::string tail : {"", "    ", "                    "}) {
      const std::string quoted = "\"" + before + "\\n" + after + "\"" + tail;
      auto decoded = parse_json_value_from_slice(quoted);
      ASSERT_TRUE(decoded.has_value()) << quoted;
      EXPECT_EQ(decoded->as_string(), before + "\n" + after);

      const std::string control = "\"" + before + "\x01" + after + "\"" + tail;
      expect_error(parse_json_value_from_slice(control),
                   {control, "control character (\\u0000-\\u001F) found while parsing a string", 1, k + 2});

      // A lone continuation byte: refused from a file, kept from trusted text.
      const std::string high = "\"" + before + "\x80" + after + "\"" + tail;
      expect_error(parse_json_value_from_slice(high), {high, "invalid unicode code point", 1, 43});
      auto trusted = parse_json_value_text(high);
      ASSERT_TRUE(trusted.has_value());
      EXPECT_EQ(trusted->as_string(), before + "\x80" + after);

      const std::string key = "{\"" + before + "\":1,\"" + after + "\x80\":2}" + tail;
      expect_error(parse_json_value_from_slice(key), {key, "invalid unicode code point", 1, 49});
    }

    // Blank runs of every length and mix, then a byte that only looks blank.
    std::string blanks;
    for (std::size_t i = 0; i < k; ++i) blanks += " \t\r\n"[i % 4];
    const std::string text = "[" + blanks + "1" + blanks + "," + blanks + "\f2]";
    const std::size_t at = text.find('\f');
    const std::size_t line_start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    expect_error(parse_json_value_from_slice(text), {text, "expected value", 1 + lines, at - line_start + 1});
    auto ok = parse_json_value_from_slice("[" + blanks + "1" + blanks + "," + blanks + "2" + blanks + "]" + blanks);
    ASSERT_TRUE(ok.has_value()) << k;
    EXPECT_EQ(to_compact_string(*ok), "[1,2]");
  }
}

TEST(JsonParse, RepeatedKeyKeepsFirstPositionAndLastValue) {
  auto r = parse_json_value_from_slice(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(r.has_value());
  const Object& o = r->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.at_index(0).key, "a");
  EXPECT_EQ(o.at_index(0).value, Value(3));
  EXPECT_EQ(o.at_index(1).key, "b");

  // Past the size where the object switches to a hashed index.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k7\":\"last\"}";
  auto rb = parse_json_value_from_slice(big);
  ASSERT_TRUE(rb.has_value());
  EXPECT_EQ(rb->as_object().size(), 40u);
  EXPECT_EQ(rb->as_object().at_index(7).value, Value("last"));
}

// Repeated keys where the value or the key's spelling differs in kind: the later value lands in
// the first member, and the containers after it still go to their own members. Keys that differ
// only in a byte the parser's key filter does not look at ("a0bcd", "a1bcd", ...) stay apart.
TEST(JsonParse, RepeatedKeysMixedWithContainersEscapesAndLookalikes) {
  auto lookalikes = [](int count, std::string_view tail) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
      text += "\"a" + std::to_string(i % 10) + std::string(i / 10, 'x') + "bcd\":" + std::to_string(i) + ",";
    }
    return text + std::string(tail);
  };
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"a":[1],"b":{"c":2},"a":{"d":[3]},"e":[4]})", R"({"a":{"d":[3]},"b":{"c":2},"e":[4]})"},
      {R"({"a":1,"\u0061":2,"a\u0062":3,"ab":[4]})", R"({"a":2,"ab":[4]})"},
      {R"({"x":1,"x":"two","x":[3],"y":null,"x":{}})", R"({"x":{},"y":null})"},
      {lookalikes(10, R"("a3bcd":"x"})"),
       R"({"a0bcd":0,"a1bcd":1,"a2bcd":2,"a3bcd":"x","a4bcd":4,"a5bcd":5,"a6bcd":6,"a7bcd":7,"a8bcd":8,"a9bcd":9})"},
  };
  for (const Case& c : cases) {
    auto r = parse_json_value_from_slice(c.input);
    ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error().to_string();
    EXPECT_EQ(to_compact_string(*r), c.expected) << c.input;
  }
  // Around the size where objects are built through their index instead: 15 or 16 distinct keys,
  // then the first one again.
  for (const int distinct : {15, 16}) {
    auto r = parse_json_value_from_slice(lookalikes(distinct, R"("a0bcd":true})"));
    ASSERT_TRUE(r.has_value()) << distinct;
    const Object& o = r->as_object();
    ASSERT_EQ(o.size(), static_cast<std::size_t>(distinct));
    EXPECT_EQ(o.at_index(0).value, Value(true));
    EXPECT_EQ(o.at_index(static_cast<std::size_t>(distinct) - 1).value, Value(distinct - 1));
    for (const Member& m : o) EXPECT_EQ(o.find(m.key), &m.value) << m.key;
  }
}

TEST(JsonParse, WhitespaceIsOnlySpaceTabLineFeedAndCarriageReturn) {
  auto r = parse_json_value_from_slice(" \t\r\n{ \"a\" :\t[ 1 ,\r\n2 ] } \n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(to_compact_string(*r), R"({"a":[1,2]})");
  expect_error(parse_json_value_from_slice("[1,\v2]"), {"", "expected value", 1, 4});
}

// --- the cursor used by the record readers ------------------------------------------------------

TEST(JsonTextReader, SkipValueIsIterativeAndUnlimited) {
  const std::string deep = "[" + nested(100'000, "{\"k\":[", "]}") + "]";
  JsonTextReader r(deep, InputKind::ByteSlice);
  ASSERT_TRUE(r.skip_value().has_value());
  EXPECT_TRUE(r.finish().has_value());
  EXPECT_EQ(r.remaining_depth(), JsonTextReader::kNestingLimit);

  // Skipped strings are not checked for UTF-8, nor their escapes for pairing.
  const std::string_view loose = "{\"\xFF\":[\"\\uDC00\xC3\", 1.5e999, -0, true, null, {}]} "sv;
  JsonTextReader lr(loose, InputKind::ByteSlice);
  ASSERT_TRUE(lr.skip_value().has_value());
  EXPECT_TRUE(lr.finish().has_value());

  // Ten million open brackets end in an error, not a stack overflow.
  const std::string open(10'000'000, '[');
  JsonTextReader unclosed(open, InputKind::ByteSlice);
  auto s = unclosed.skip_value();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "EOF while parsing a list");
  EXPECT_EQ(s.error().column, open.size());
}

TEST(JsonTextReader, SkipValueReportsSyntaxErrors) {
  const ErrorCase cases[] = {
      {"[1,]"sv, "expected value", 1, 4},
      {"{\"a\":1,}"sv, "key must be a string", 1, 8},
      {"[1 2]"sv, "expected `,` or `]`", 1, 4},
      {"{\"a\":1 2}"sv, "expected `,` or `}`", 1, 8},
      {"{\"a\" 1}"sv, "expected `:`", 1, 6},
      {"{\"a\""sv, "EOF while parsing an object", 1, 4},
      {"{1:1}"sv, "key must be a string", 1, 2},
      {"[[["sv, "EOF while parsing a list", 1, 3},
      {"{"sv, "EOF while parsing an object", 1, 1},
      {"[1,"sv, "EOF while parsing a value", 1, 3},
      {"[tru]"sv, "expected ident", 1, 5},
      {"[01]"sv, "invalid number", 1, 3},
      {"[-]"sv, "invalid number", 1, 3},
      {"-"sv, "EOF while parsing a value", 1, 1},
      {"[\"\\q\"]"sv, "invalid escape", 1, 4},
      {"[\"a\x01\"]"sv, "control character (\\u0000-\\u001F) found while parsing a string", 1, 4},
      {"[\"abc"sv, "EOF while parsing a string", 1, 5},
      {"[}"sv, "expected value", 1, 2},
      {"{]"sv, "key must be a string", 1, 2},
      {"[1}"sv, "expected `,` or `]`", 1, 3},
      {""sv, "EOF while parsing a value", 1, 0},
  };
  for (const ErrorCase& c : cases) {
    JsonTextReader r(c.input, InputKind::ByteSlice);
    auto s = r.skip_value();
    ASSERT_FALSE(s.has_value()) << c.input;
    EXPECT_EQ(s.error().message, c.message) << c.input;
    EXPECT_EQ(s.error().line, c.line) << c.input;
    EXPECT_EQ(s.error().column, c.column) << c.input;
  }
}

// A \u escape is checked byte by byte: the error names the first byte that is not a hex digit
// (or the end of the input when that comes first), whether the string is decoded or skipped.
TEST(JsonTextReader, HexEscapeErrorsNameTheFirstBadByte) {
  const ErrorCase cases[] = {
      {"\"\\u12G4\""sv, "invalid escape", 1, 6},
      {"\"\\uG123\""sv, "invalid escape", 1, 4},
      {"\"\\u1\""sv, "invalid escape", 1, 5},
      {"\"\\u12\""sv, "invalid escape", 1, 6},
      {"\"\\u123"sv, "EOF while parsing a string", 1, 6},
      {"\"\\u"sv, "EOF while parsing a string", 1, 3},
      {"\"\\uD800\\u00G0\""sv, "invalid escape", 1, 12},
      {"\"\\uD800\\uDC0\""sv, "invalid escape", 1, 13},
      {"[\n\"\\uZ\"]"sv, "invalid escape", 2, 4},
  };
  for (const ErrorCase& c : cases) {
    expect_error(parse_json_value_from_slice(c.input), c);
    expect_error(parse_json_value_text(c.input), c);
    JsonTextReader r(c.input, InputKind::Text);
    auto s = r.skip_value();
    ASSERT_FALSE(s.has_value()) << c.input;
    EXPECT_EQ(s.error().message, c.message) << c.input;
    EXPECT_EQ(s.error().line, c.line) << c.input;
    EXPECT_EQ(s.error().column, c.column) << c.input;
  }
}

TEST(JsonTextReader, SkipValueStopsAfterOneValue) {
  JsonTextReader r(R"( [1, {"a": [2]}] , "next")", InputKind::Text);
  ASSERT_TRUE(r.skip_value().has_value());
  EXPECT_EQ(r.peek(), ',');
  r.advance();
  auto s = r.read_value();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, Value("next"));
}

TEST(JsonTextReader, ErrorPositionsAtCurrentByteLastReadAndEnd) {
  JsonTextReader r("ab\ncd", InputKind::Text);
  EXPECT_EQ(r.error_at_current("m").column, 1u);  // the byte looked at
  EXPECT_EQ(r.error_at_last_read("m").column, 0u);  // nothing of the line read yet
  r.advance();
  r.advance();
  r.advance();  // past the line feed
  EXPECT_EQ(r.error_at_last_read("m").line, 2u);
  EXPECT_EQ(r.error_at_last_read("m").column, 0u);
  EXPECT_EQ(r.error_at_current("m").line, 2u);
  EXPECT_EQ(r.error_at_current("m").column, 1u);
  EXPECT_EQ(r.error_at_end("m").column, 2u);
  r.advance();
  EXPECT_EQ(r.error_at_last_read("m").column, 1u);

  // Looking at a line feed reports the start of the next line.
  JsonTextReader lf("x\ny", InputKind::Text);
  lf.advance();
  EXPECT_EQ(lf.error_at_current("m").line, 2u);
  EXPECT_EQ(lf.error_at_current("m").column, 0u);
}

TEST(JsonTextReader, RecordStyleReadingWithSeparatorsAndNesting) {
  JsonTextReader r(R"({"name": "x\u0041", "n": -5, "f": 2.5, "ok": true, "skip": [1,{"q":2}], "arr": [1,2]})",
                   InputKind::ByteSlice);
  ASSERT_EQ(r.peek(), '{');
  ASSERT_TRUE(r.enter_nesting().has_value());
  r.advance();
  bool first = true;
  std::string scratch;
  std::vector<std::string> keys;
  for (;;) {
    auto more = r.object_has_next_key(first);
    ASSERT_TRUE(more.has_value()) << more.error().to_string();
    if (!*more) break;
    auto key = r.read_string_view(scratch);
    ASSERT_TRUE(key.has_value());
    keys.emplace_back(*key);
    ASSERT_TRUE(r.read_colon().has_value());
    if (*key == "name") {
      ASSERT_EQ(r.peek(), '"');
      std::string s = "old";
      ASSERT_TRUE(r.read_string_into(s).has_value());
      EXPECT_EQ(s, "xA");
    } else if (*key == "n" || *key == "f") {
      r.peek();
      auto n = r.read_number();
      ASSERT_TRUE(n.has_value());
      EXPECT_EQ(n->kind, *key == "n" ? Number::Kind::Negative : Number::Kind::Float);
      EXPECT_EQ(n->as_f64(), *key == "n" ? -5.0 : 2.5);
    } else if (*key == "ok") {
      r.peek();
      ASSERT_TRUE(r.read_ident("true").has_value());
    } else if (*key == "skip") {
      ASSERT_TRUE(r.skip_value().has_value());
    } else {
      auto v = r.read_value();
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(to_compact_string(*v), "[1,2]");
    }
  }
  ASSERT_TRUE(r.end_object().has_value());
  r.leave_nesting();
  EXPECT_TRUE(r.finish().has_value());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "n", "f", "ok", "skip", "arr"}));
  EXPECT_EQ(r.remaining_depth(), JsonTextReader::kNestingLimit);
  // The last byte read is the closing brace.
  EXPECT_EQ(r.error_at_last_read("missing field `x`").column, r.input().size());
}

TEST(JsonTextReader, EndArrayAfterTheLastMemberOfAnArrayRecord) {
  const ErrorCase cases[] = {
      {"[1,2]"sv, "", 0, 0},
      {"[1,2,]"sv, "trailing comma", 1, 6},
      {"[1,2,3]"sv, "trailing characters", 1, 6},
      {"[1,2,"sv, "trailing characters", 1, 5},
      {"[1,2 x"sv, "trailing characters", 1, 6},
      {"[1,2"sv, "EOF while parsing a list", 1, 4},
  };
  for (const ErrorCase& c : cases) {
    JsonTextReader r(c.input, InputKind::Text);
    r.advance();
    bool first = true;
    for (int i = 0; i < 2; ++i) {
      auto more = r.array_has_next(first);
      ASSERT_TRUE(more.has_value() && *more) << c.input;
      ASSERT_TRUE(r.read_number().has_value()) << c.input;
    }
    auto end = r.end_array();
    if (c.message.empty()) {
      EXPECT_TRUE(end.has_value()) << c.input;
      continue;
    }
    ASSERT_FALSE(end.has_value()) << c.input;
    EXPECT_EQ(end.error().message, c.message) << c.input;
    EXPECT_EQ(end.error().column, c.column) << c.input;
  }
}

// --- nlohmann-json as an independent oracle for valid documents --------------------------------

::testing::AssertionResult same_structure(const Value& ours, const nlohmann::ordered_json& theirs,
                                          const std::string& path = "$") {
  auto fail = [&](const std::string& why) {
    return ::testing::AssertionFailure() << path << ": " << why << " (ours " << to_compact_string(ours)
                                         << ", theirs " << theirs.dump() << ")";
  };
  switch (ours.kind()) {
    case Kind::Null: return theirs.is_null() ? ::testing::AssertionSuccess() : fail("null");
    case Kind::Bool:
      return theirs.is_boolean() && theirs.get<bool>() == ours.as_bool() ? ::testing::AssertionSuccess()
                                                                         : fail("bool");
    case Kind::Unsigned:
      return theirs.is_number_unsigned() && theirs.get<std::uint64_t>() == ours.as_unsigned()
                 ? ::testing::AssertionSuccess()
                 : fail("unsigned");
    case Kind::Negative:
      return theirs.is_number_integer() && !theirs.is_number_unsigned() &&
                     theirs.get<std::int64_t>() == ours.as_negative()
                 ? ::testing::AssertionSuccess()
                 : fail("negative");
    case Kind::Float: {
      const double d = ours.as_float();
      // nlohmann reads "-0" as the integer 0; every other float is a float on both sides.
      if (d == 0 && std::signbit(d) && theirs.is_number_integer()) {
        return theirs.get<std::int64_t>() == 0 ? ::testing::AssertionSuccess() : fail("-0");
      }
      return theirs.is_number_float() && theirs.get<double>() == d ? ::testing::AssertionSuccess()
                                                                   : fail("float");
    }
    case Kind::String:
      return theirs.is_string() && theirs.get<std::string>() == ours.as_string()
                 ? ::testing::AssertionSuccess()
                 : fail("string");
    case Kind::Array: {
      if (!theirs.is_array() || theirs.size() != ours.as_array().size()) return fail("array");
      for (std::size_t i = 0; i < theirs.size(); ++i) {
        auto r = same_structure(ours.as_array()[i], theirs[i], path + "[" + std::to_string(i) + "]");
        if (!r) return r;
      }
      return ::testing::AssertionSuccess();
    }
    case Kind::Object: {
      if (!theirs.is_object() || theirs.size() != ours.as_object().size()) return fail("object");
      std::size_t i = 0;
      for (auto it = theirs.begin(); it != theirs.end(); ++it, ++i) {
        const Member& m = ours.as_object().at_index(i);
        if (m.key != it.key()) return fail("key order");
        auto r = same_structure(m.value, it.value(), path + "." + m.key);
        if (!r) return r;
      }
      return ::testing::AssertionSuccess();
    }
  }
  return fail("kind");
}

void expect_same_as_oracle(std::string_view text) {
  auto ours = parse_json_value_from_slice(text);
  ASSERT_TRUE(ours.has_value()) << text << ": " << ours.error().to_string();
  const auto theirs = nlohmann::ordered_json::parse(text.begin(), text.end());
  EXPECT_TRUE(same_structure(*ours, theirs)) << text;
}

TEST(JsonParseOracle, HandWrittenDocumentsMatchNlohmann) {
  const std::string_view docs[] = {
      "null", "true", "false", "0", "-0", "1", "-1", "18446744073709551615",
      "-9223372036854775808", "18446744073709551616", "1.5", "-1.5e-7",
      "\"\"", R"("a\"b\\c\/d\b\f\n\r\t\u0001\u00e9\ud83d\ude00")", "[]", "{}", "[[],{},[{}]]",
      R"({"a":[1,2,{"b":null}],"c":{"d":"e"},"f":-0.0,"g":1e16})",
      " \n [ 1 , 2 ,\t3 ] \r\n ", R"({"z":1,"a":2,"m":3})", "123456789.987654321e-5",
      "\"\xE2\x82\xAC\xF0\x9F\x98\x80\"",
  };
  for (std::string_view d : docs) expect_same_as_oracle(d);
}

// Random value trees: our writers' text must read back (with our parser and with nlohmann's) as
// the same tree.
class RandomTree {
 public:
  explicit RandomTree(std::uint32_t seed) : rng_(seed) {}

  Value make(int depth) {
    const int pick = static_cast<int>(rng_() % (depth >= 6 ? 6 : 8));
    switch (pick) {
      case 0: return Value();
      case 1: return Value(rng_() % 2 == 0);
      case 2: return Value(static_cast<std::uint64_t>(rng_()) << (rng_() % 33));
      case 3: return Value(-static_cast<std::int64_t>(rng_() % 1'000'000'000'000ull) - 1);
      case 4: return Value(random_double());
      case 5: return Value(random_string());
      case 6: {
        Array a;
        const int n = static_cast<int>(rng_() % 5);
        for (int i = 0; i < n; ++i) a.push_back(make(depth + 1));
        return Value(std::move(a));
      }
      default: {
        Object o;
        const int n = static_cast<int>(rng_() % 5);
        for (int i = 0; i < n; ++i) o.set(random_string(), make(depth + 1));
        return Value(std::move(o));
      }
    }
  }

 private:
  double random_double() {
    switch (rng_() % 4) {
      case 0: return static_cast<double>(rng_() % 2000) / 8.0 - 100.0;
      case 1: return std::ldexp(static_cast<double>(rng_()), static_cast<int>(rng_() % 200) - 100);
      case 2: {
        std::uint64_t bits = (static_cast<std::uint64_t>(rng_()) << 32) | rng_();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return std::isfinite(d) ? d : 1.0;
      }
      default: return std::pow(10.0, static_cast<int>(rng_() % 40) - 20);
    }
  }
  std::string random_string() {
    static const std::string_view pieces[] = {"a", "key", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f",
                                              "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", " "};
    std::string s;
    const int n = static_cast<int>(rng_() % 6);
    for (int i = 0; i < n; ++i) s += pieces[rng_() % std::size(pieces)];
    return s;
  }

  std::mt19937 rng_;
};

TEST(JsonParseOracle, RandomTreesRoundTripThroughBothForms) {
  RandomTree gen(20240611);
  for (int i = 0; i < 400; ++i) {
    const Value tree = gen.make(0);
    for (const std::string& text : {to_compact_string(tree), to_pretty_string(tree)}) {
      auto back = parse_json_value_from_slice(text);
      ASSERT_TRUE(back.has_value()) << text << ": " << back.error().to_string();
      EXPECT_EQ(*back, tree) << text;
      EXPECT_EQ(to_compact_string(*back), to_compact_string(tree));
      const auto theirs = nlohmann::ordered_json::parse(text);
      EXPECT_TRUE(same_structure(*back, theirs)) << text;
    }
  }
}

}  // namespace
}  // namespace telvo::json
