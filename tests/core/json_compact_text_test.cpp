#include "core/json_compact_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"

namespace telvo::json {
namespace {

// The text the reader and the writer make of `text`, or nothing when it does not read.
std::optional<std::string> rewritten(std::string_view text) {
  auto value = parse_json_value_text(text);
  if (!value) return std::nullopt;
  std::string out;
  write_json_value(*value, out);
  return out;
}

TEST(JsonCompactText, JudgesTextsAsTheReaderAndWriterWouldRewriteThem) {
  struct Case {
    std::string_view text;
    bool compact;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"null", true},
      {"true", true},
      {"false", true},
      {"0", true},
      {"-1", true},
      {"123456789012345678", true},
      {R"({"done":true})", true},
      {R"({})", true},
      {R"([])", true},
      {R"([1,[2,{"a":[]}],"x"])", true},
      {R"({"a":1,"b":{"a":2}})", true},
      {R"("q\" b\\ \b\t\n\f\r \u0000\u001f\u007f")", false},
      {R"("q\" b\\ \b\t\n\f\r \u0000\u001f")", true},
      {"\"\x7f \xc3\xa9 / \xff\"", true},
      // Spelled otherwise than the writer spells it.
      {"", false},
      {" null", false},
      {"null ", false},
      {R"({"done": true})", false},
      {"[1, 2]", false},
      {R"("\/")", false},
      {R"("\u0041")", false},
      {R"("\u000a")", false},
      {R"("\u001F")", false},
      {R"("\u00e9")", false},
      {"\"\t\"", false},
      {"\"\0\""sv, false},
      {"-0", false},
      {"01", false},
      {"1.0", false},
      {"1e3", false},
      {"1E3", false},
      {R"({"a":1,"a":2})", false},
      {R"({"a":1,"b":2,"a":3})", false},
      // Not JSON at all.
      {"nul", false},
      {"truex", false},
      {"[1,]", false},
      {"[1 2]", false},
      {R"({"a"})", false},
      {R"({"a":})", false},
      {R"({"a":1,})", false},
      {R"({1:2})", false},
      {R"("open)", false},
      {R"("\)", false},
      {R"("\u00)", false},
      {"[", false},
      {"{", false},
      {"-", false},
      {"[1]]", false},
      // Valid and compact, but beyond what the check follows.
      {"1234567890123456789", false},
      {R"({"a":1,"b":1,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,"i":1,"j":1,"k":1,"l":1,"m":1,"n":1,"o":1,"p":1,"q":1})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_compact_json_text(c.text), c.compact) << c.text;
    if (c.compact) {
      EXPECT_EQ(rewritten(c.text), std::string(c.text)) << c.text;
    }
  }
  const std::string deep_enough = std::string(64, '[') + std::string(64, ']');
  const std::string too_deep = std::string(65, '[') + std::string(65, ']');
  EXPECT_TRUE(is_compact_json_text(deep_enough));
  EXPECT_FALSE(is_compact_json_text(too_deep));
  EXPECT_EQ(rewritten(too_deep), too_deep);
}

// Every text judged compact, among one-byte changes of compact texts, is rewritten to itself.
TEST(JsonCompactText, NoChangedTextIsJudgedCompactWithoutBeingSo) {
  const std::string seeds[] = {
      R"({"done":true,"n":-12,"list":[0,"a\"b\\c\n\u0001"],"o":{"k":null,"l":false}})",
      R"([{"a":"x","b":"y"},[],{},"\u001f\r\t\b\f",100])",
  };
  const std::string bytes = std::string("\"\\,:[]{}0123456789-+.eEtrufalsnu bA/x\t") + '\x01' + '\x7f';
  int judged_compact = 0;
  for (const std::string& seed : seeds) {
    ASSERT_TRUE(is_compact_json_text(seed)) << seed;
    for (std::size_t at = 0; at < seed.size(); ++at) {
      for (const char b : bytes) {
        for (int how = 0; how < 3; ++how) {
          std::string text = seed;
          if (how == 0) text[at] = b;
          if (how == 1) text.insert(at, 1, b);
          if (how == 2) text.erase(at, 1);
          if (!is_compact_json_text(text)) continue;
          ++judged_compact;
          ASSERT_EQ(rewritten(text), text) << "from " << seed;
        }
      }
    }
  }
  EXPECT_GT(judged_compact, 100);
}

}  // namespace
}  // namespace telvo::json
