// Checking a value without building it accepts and refuses exactly what the tree parser does,
// with the same error at the same place, and leaves the cursor where the parser would.
#include "core/json_value_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_text_reader.hpp"

namespace telvo::json {
namespace {

TEST(JsonValueCheck, AgreesWithTheTreeParserOnEveryInput) {
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  const std::vector<std::string> inputs = {
      "null", "true", "false", "0", "-0", "12.5e3", "\"text\"", "[]", "{}", " [1, \"a\", {\"b\": [null]}] ",
      "{\"a\":1,\"a\":2}",                          // a repeated key is no error
      "{\"k\\u00e9y\":\"v\\n\"} trailing",          // the value ends before the trailing bytes
      "", "   ", "nul", "tru", "-", "01", "1.", "1e", "1e999", "\"open", "\"bad \\x escape\"",
      "\"\\ud800\"", "\"ctl \x01\"", "\"\xff\"", "{\"\xc3\":1}", "[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":1,}",
      "{1:2}", "[", "{", "{\"a\":", "\xEF\xBB\xBF[]", "x", deep_ok, too_deep,
  };
  for (const InputKind kind : {InputKind::ByteSlice, InputKind::Text}) {
    for (const std::string& input : inputs) {
      if (kind == InputKind::Text && input.find('\xff') != std::string::npos) continue;
      JsonTextReader parsed(input, kind);
      JsonTextReader checked(input, kind);
      const auto tree = parsed.read_value();
      const auto check = check_value(checked);
      ASSERT_EQ(check.has_value(), tree.has_value()) << input;
      if (!tree.has_value()) {
        EXPECT_EQ(check.error(), tree.error()) << input;
      } else {
        EXPECT_EQ(checked.offset(), parsed.offset()) << input;
        EXPECT_EQ(checked.remaining_depth(), parsed.remaining_depth()) << input;
      }
    }
  }
}

// The skim accepts only what the tree parser accepts, ending where it ends, and accepts the
// plain valid texts itself (what it leaves is decided by the exact walk).
TEST(JsonValueCheck, SkimAcceptsOnlyWhatTheTreeParserAccepts) {
  struct Case {
    std::string input;
    bool skimmed;  // whether the skim must accept it (valid texts of the common forms)
  };
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  const std::vector<Case> cases = {
      {"null", true}, {"true", true}, {"false", true}, {"nul", false}, {"nulx", false}, {"truex", true},
      {"0", true}, {"-0", true}, {"-12.50", true}, {"12.5e3", true}, {"1E+2", true}, {"1e-999", true},
      {"1e999", false}, {std::string(301, '9'), false}, {"1e299", true}, {"1e300", false}, {"01", false}, {"-", false},
      {"1.", false}, {"1.e3", false}, {"1e", false}, {"1e+", false}, {"-a", false}, {".5", false},
      {"\"\"", true}, {"\"text\"", true}, {"\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t\"", true},
      {"\"\\u00e9\\u20AC\\u0000\"", true}, {"\"\\ud83d\\ude00\"", false}, {"\"\\ud800\"", false},
      {"\"\\udc00\"", false}, {"\"\\u12\"", false}, {"\"\\u12g4\"", false}, {"\"\\x\"", false},
      {"\"ctl \x01\"", false}, {"\"tab\t\"", false}, {"\"open", false}, {"\"ends \\", false},
      {"\"\xc3\xa9 and \xe2\x82\xac\"", true}, {"\"\xff\"", false}, {"\"\xc3\"", false},
      {"\"\xc3\\n\"", false}, {"\"a long plain body of more than sixteen bytes \xc3\xa9\"", true},
      {"[]", true}, {"{}", true}, {" [ 1 , \"a\" , { \"b\" : [ null ] } ] ", true},
      {"{\"a\":1,\"a\":2}", true}, {"{\"k\\u00e9y\":\"v\\n\"} trailing", true}, {"{\"\xc3\":1}", false},
      {"[1,]", false}, {"[1 2]", false}, {"{\"a\" 1}", false}, {"{\"a\":1,}", false}, {"{1:2}", false},
      {"[", false}, {"{", false}, {"{\"a\":", false}, {"[1}", false}, {"{\"a\":1]", false},
      {"", false}, {"   ", false}, {"x", false}, {"\xEF\xBB\xBF[]", false},
      {"[[[{\"a\":[{}]}]],[]]\n\t\r ", true}, {deep_ok, true},
      {too_deep, false},
  };
  for (const InputKind kind : {InputKind::ByteSlice, InputKind::Text}) {
    for (const Case& c : cases) {
      const bool raw_bytes = c.input.find_first_of("\xff\xc3") != std::string::npos;
      if (kind == InputKind::Text && raw_bytes) continue;
      JsonTextReader parsed(c.input, kind);
      JsonTextReader skimmed(c.input, kind);
      const auto tree = parsed.read_value();
      const bool accepted = skimmed.skim_value();
      if (accepted) {
        ASSERT_TRUE(tree.has_value()) << c.input;
        EXPECT_EQ(skimmed.offset(), parsed.offset()) << c.input;
        EXPECT_EQ(skimmed.remaining_depth(), parsed.remaining_depth()) << c.input;
      } else {
        EXPECT_EQ(skimmed.offset(), 0u) << c.input;
      }
      EXPECT_EQ(accepted, c.skimmed) << c.input;
      // Cut anywhere, a text is never skimmed where the tree parser refuses it or ends elsewhere.
      for (std::size_t cut = 0; cut < c.input.size(); ++cut) {
        const std::string part = c.input.substr(0, cut);
        JsonTextReader part_parsed(part, kind);
        JsonTextReader part_skimmed(part, kind);
        const auto part_tree = part_parsed.read_value();
        if (!part_skimmed.skim_value()) continue;
        ASSERT_TRUE(part_tree.has_value()) << part;
        EXPECT_EQ(part_skimmed.offset(), part_parsed.offset()) << part;
      }
    }
  }
}

}  // namespace
}  // namespace telvo::json
