#include "core/utf16.hpp"

#include <gtest/gtest.h>

namespace telvo::core {
namespace {

TEST(Utf16Test, ConvertsBothWaysAndMarksWhatIsNotText) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"\xC3\xA9t\xC3\xA9", u"\u00e9t\u00e9"},
      {"\xE2\x82\xAC", u"\u20ac"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8) << c.utf8;
  }
  // Ill-formed UTF-8 becomes U+FFFD; an unpaired surrogate is refused, or U+FFFD when lossy.
  EXPECT_EQ(utf16_from_utf8("a\xFF" "b\xC3"), u"a\ufffdb\ufffd");
  const std::u16string lone_high = {u'a', char16_t(0xD800), u'b'};
  const std::u16string lone_low = {char16_t(0xDC00)};
  EXPECT_EQ(utf8_from_utf16(lone_high), std::nullopt);
  EXPECT_EQ(utf8_from_utf16_lossy(lone_high), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_from_utf16_lossy(lone_low), "\xEF\xBF\xBD");
}

TEST(Utf16Test, PathsRoundTripThroughUtf8) {
  const std::string text = "folder/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80.txt";
  const std::filesystem::path path = path_from_utf8(text);
  EXPECT_EQ(path_utf8(path), text);
  EXPECT_EQ(path_utf8_lossy(path), text);
  EXPECT_EQ(path.filename(), path_from_utf8("\xF0\x9F\x98\x80.txt"));
}

}  // namespace
}  // namespace telvo::core
