// The shared text helpers: UTF-8 stepping and encoding (core/utf8), ASCII letter case
// (core/ascii) and the Unicode white-space rule (core/unicode_text).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

namespace telvo::core {
namespace {

// Every code point the forward and backward steppers see, in order.
std::vector<char32_t> forward(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i));
  return out;
}

std::vector<char32_t> backward(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t end = text.size(); end > 0;) out.insert(out.begin(), previous_code_point(text, end));
  return out;
}

TEST(Utf8, SteppingDecodesAndReplacesEachMaximalIllFormedPrefix) {
  constexpr char32_t R = kReplacementCharacter;
  struct Case {
    std::string_view text;
    std::vector<char32_t> code_points;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", {U'a', 0xE9, 0x65E5, 0x1F600}, true},
      {"\xEF\xBF\xBD", {R}, true},                      // U+FFFD itself
      {"\xE6\x97x", {R, U'x'}, false},                  // cut short before another character
      {"\xF0\x9F\x98", {R}, false},                     // cut short at the end
      {"\xED\xA0\x80", {R, R, R}, false},               // a surrogate
      {"\xC0\xAF", {R, R}, false},                      // overlong
      {"\xF4\x90\x80\x80", {R, R, R, R}, false},        // above U+10FFFF
      {"\x80\xE3\x80\x80", {R, 0x3000}, false},         // a stray continuation byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(forward(c.text), c.code_points) << ::testing::PrintToString(c.text);
    EXPECT_EQ(backward(c.text), c.code_points) << ::testing::PrintToString(c.text);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << ::testing::PrintToString(c.text);
  }
}

TEST(Utf8, AppendEncodesEveryLengthAndCountsCodePoints) {
  std::string text;
  for (char32_t c : {char32_t{0x24}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                     char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    append_utf8(text, c);
  }
  EXPECT_EQ(text.size(), 1u + 1 + 2 + 2 + 3 + 3 + 4 + 4);
  EXPECT_TRUE(is_valid_utf8(text));
  EXPECT_EQ(forward(text), (std::vector<char32_t>{0x24, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}));
  EXPECT_EQ(count_code_points(text), 8u);
}

TEST(Ascii, CaseRulesTouchOnlyTheLettersAToZ) {
  EXPECT_EQ(ascii_lower("HTTPS://Ex.COM/\xC3\x89"), "https://ex.com/\xC3\x89");
  EXPECT_EQ(ascii_upper("con.txt \xC3\xA9"), "CON.TXT \xC3\xA9");
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(ascii_iequals("zip", "zi"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // É and é differ outside ASCII
  EXPECT_FALSE(ascii_iequals("@", "`"));                // 0x40 and 0x60 are not letters
  EXPECT_TRUE(ascii_iends_with("Outfit.UnityPackage", ".unitypackage"));
  EXPECT_FALSE(ascii_iends_with("package", ".unitypackage"));
}

TEST(UnicodeWhiteSpace, TrimSplitAndSearchUseOneRule) {
  const std::string_view ideographic = "\xE3\x80\x80";  // U+3000
  EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80 a b\xC2\xA0"), "a b");
  EXPECT_EQ(trim_unicode_white_space_end(" a\xE2\x80\xA8"), " a");
  EXPECT_EQ(trim_unicode_white_space("a\xE2\x80"), "a\xE2\x80");  // an ill-formed tail stays
  EXPECT_TRUE(contains_unicode_white_space(std::string("a") + std::string(ideographic) + "b"));
  EXPECT_FALSE(contains_unicode_white_space("\xE3\x81\x82"));
  EXPECT_EQ(split_unicode_white_space(" 1,200 \xE3\x80\x80JPY\t"), (std::vector<std::string_view>{"1,200", "JPY"}));
  EXPECT_TRUE(is_blank_text("\t\xE2\x80\x8A\n"));
  EXPECT_EQ(normalize_search_text({" Café\xE3\x80\x80", "HAT "}), "café hat");
  EXPECT_EQ(normalize_search_text({"  Cute\t\u3000Dress  "}), "cute dress");
  EXPECT_EQ(normalize_search_text({"ÀB  Ç"}), "àb ç");
  EXPECT_EQ(normalize_search_text({""}), "");
}

TEST(UnicodeWhiteSpace, SearchTextBufferMatchesTheListFormOnEveryText) {
  const std::vector<std::string_view> texts = {
      "",
      " \t\xE3\x80\x80\xC2\x85 ",                               // white space only: empty
      "Ｃｕｔｅ\xE3\x80\x80ＤＲＥＳＳ",                             // full-width letters, ideographic space
      "  Cute\t\xE3\x80\x80" "Dress  \xE2\x80\xAF Rabbit\n",        // runs of mixed white space
      "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3",                     // ΟΔΟΣ Σ: final sigma before a space
      "E\xCC\x81T\xC3\x89 \xC4\xB0stanbul",                      // combining mark; İ grows when lowered
      "Мир かわいい 服 ÄÖÜ ǅ",                                     // mixed scripts, a title-case letter
      "bad\xE3\x80 tail\xFF \xC3",                               // ill-formed bytes pass through
      "\x1C\x1Fnot-white\x0B\x0C",                                // ASCII controls: only 0x09-0x0D are white
  };
  SearchTextBuffer buffer;  // one buffer across every text: nothing left over from the last
  for (const std::string_view text : texts) {
    EXPECT_EQ(buffer.normalize(text), normalize_search_text({text})) << text;
  }
  EXPECT_EQ(buffer.normalize("  A\xE3\x80\x80" "B "), "a b");
  EXPECT_EQ(buffer.normalize("\x1C\x1FNot\x0B\x0C\x0D"), "\x1C\x1Fnot");  // 0x1C-0x1F are not White_Space
  EXPECT_EQ(normalize_search_text({"Ａ", "", " ", "Ｂ\xCE\xA3"}), "ａ ｂς");  // empty parts add no space
}

}  // namespace
}  // namespace telvo::core
