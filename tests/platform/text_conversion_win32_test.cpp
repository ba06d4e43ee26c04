// UTF-8 and UTF-16 at the Windows boundary: a text with no form in the other encoding (an unpaired
// surrogate, which Windows names may hold) is refused, never turned into another text.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32_child_start.hpp"
#include "platform/win32_support.hpp"

namespace telvo::platform::win32 {
namespace {

TEST(TextConversionWin32, WellFormedTextsGoBothWays) {
  const std::string utf8 = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, ä, €, an emoji (a surrogate pair)
  const std::wstring utf16 = L"a\u00E4\u20AC\xD83D\xDE00";
  EXPECT_EQ(utf8_to_utf16(utf8), utf16);
  EXPECT_EQ(utf16_to_utf8(utf16), utf8);
  EXPECT_EQ(utf8_to_utf16(""), std::wstring());
  EXPECT_EQ(utf16_to_utf8(L""), std::string());
}

TEST(TextConversionWin32, UnpairedSurrogatesAreRefused) {
  for (const std::wstring& text : {std::wstring(L"a\xD800"), std::wstring(L"\xDC00z"), std::wstring(L"\xDE00\xD83D")}) {
    EXPECT_FALSE(utf16_to_utf8(text).has_value());
  }
  EXPECT_EQ(utf16_to_utf8_lossy(L"a\xD800"), "a\xEF\xBF\xBD");
  // A surrogate encoded in UTF-8 (as WTF-8 would) and other ill-formed bytes.
  for (const std::string& text : {std::string("a\xED\xA0\x80"), std::string("\xED\xB0\x80"), std::string("\xC3"),
                                  std::string("\xFF")}) {
    EXPECT_FALSE(utf8_to_utf16(text).has_value());
  }
}

TEST(TextConversionWin32, CommandLineRefusesATextWithoutUtf16FormAndTheEnvironmentKeepsIt) {
  EXPECT_EQ(command_line("prog", {"ok", "two words"}).value(), L"prog ok \"two words\"");
  for (const auto& [argv0, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"prog", {"ok", "a\xED\xA0\x80"}}, {"p\xED\xA0\x80", {}}}) {
    auto line = command_line(argv0, arguments);
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error().code, ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_NE(line.error().message.find("is not valid Unicode text"), std::string::npos) << line.error().message;
  }
  // An environment block takes its entries in generalised UTF-8, so that a variable of this
  // process's that holds an unpaired surrogate reaches a child as it is; bytes that encode nothing
  // are refused.
  const auto block = environment_block({"A=1", "B=\xED\xA0\x80"});
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(*block, std::wstring(L"A=1") + L'\0' + L"B=" + static_cast<wchar_t>(0xD800) + L'\0' + L'\0');
  const auto refused = environment_block({"A=1", "B=\xFF"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ERROR_NO_UNICODE_TRANSLATION);
}

}  // namespace
}  // namespace telvo::platform::win32
