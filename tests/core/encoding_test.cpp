#include "core/encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvo::core {
namespace {

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  EXPECT_EQ(hex_encode(std::string_view("\x00\x7f\xff\xab", 4)), "007fffab");
  EXPECT_EQ(hex_encode(""), "");
  EXPECT_EQ(text_of(*hex_decode("007FffAb")), std::string("\x00\x7f\xff\xab", 4));
  EXPECT_TRUE(hex_decode("")->empty());
  for (const char* bad : {"0", "0g", "g0", "+1", " 01"}) {
    EXPECT_FALSE(hex_decode(bad).has_value()) << bad;
  }
  EXPECT_EQ(hex_decode("00zz").error().message, "invalid hex character at offset 2");
  EXPECT_TRUE(is_lower_hex("0123456789abcdef"));
  EXPECT_FALSE(is_lower_hex("ABCDEF"));
  EXPECT_FALSE(is_lower_hex(""));
}

// RFC 4648 section 10 vectors, in both alphabets.
TEST(Base64, RfcVectorsRoundTrip) {
  struct Case {
    const char* plain;
    const char* standard;
    const char* url;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.plain), c.standard);
    EXPECT_EQ(base64url_encode(c.plain), c.url);
    EXPECT_EQ(text_of(*base64url_decode(c.url)), c.plain);
  }
}

TEST(Base64, AlphabetsDifferOnlyInTheLastTwoSymbols) {
  const std::string bytes("\xfb\xff\xbf", 3);
  EXPECT_EQ(base64_encode(bytes), "+/+/");
  EXPECT_EQ(base64url_encode(bytes), "-_-_");
  EXPECT_FALSE(base64url_decode("+/+/").has_value());
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(*base64url_decode(base64url_encode(all)), all);
}

TEST(Base64, StrictDecodingRefusesEveryNonCanonicalText) {
  for (const char* bad : {"Zg==", "Zg=", "Z", "Zh", "Zm9", "Zm9vY", "Zm+v", "Zm9v ", "Zm/v"}) {
    EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
  }
  EXPECT_EQ(base64url_decode("Zh").error().message, "invalid base64url: non-zero trailing bits");
  EXPECT_EQ(base64url_decode("Zm9vY").error().message, "invalid base64url length 5");
  EXPECT_EQ(base64url_decode("Zm=v").error().message,
            "invalid base64url character at offset 2");
}

}  // namespace
}  // namespace telvo::core

namespace telvo::core {
namespace {

TEST(Utf8Lossy, ReplacesEachIllFormedSequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain/é/日本", "plain/é/日本"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                              // cut short at the end
      {"\xE6\x97" "x", "\xEF\xBF\xBD" "x"},                  // one U+FFFD for the maximal prefix
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

}  // namespace
}  // namespace telvo::core
