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

}  // namespace
}  // namespace telvo::json
