// Entry names: the safety rules of member paths, code page 437 decoding, collision keys and the
// zip extension test.
#include "formats/zip_entry_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace telvo::acquisition {
namespace {

TEST(ZipEntryNamesTest, NameRules) {
  struct Case {
    std::string name;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"dir/", "dir"},
      {"x\\y", "x/y"},
      {"COM0", "COM0"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"caf\xC3\xA9/\xC3\xBC.txt", "caf\xC3\xA9/\xC3\xBC.txt"},
      {"", nullptr},
      {"/", nullptr},
      {"../a", nullptr},
      {"/a", nullptr},
      {"C:/a", nullptr},
      {"a//b", nullptr},
      {"a/./b", nullptr},
      {"a/b.", nullptr},
      {"a/b ", nullptr},
      {"dir//", nullptr},
      {"con.txt", nullptr},
      {"Lpt3.log", nullptr},
      {"COM\xC2\xB9", nullptr},
      {"conin$", nullptr},
      {"a\tb", nullptr},
      {"a\x7F", nullptr},
      {"a\xC2\x85", nullptr},  // U+0085, a C1 control
      {"a<b", nullptr},
      {"a|b", nullptr},
      {"a?", nullptr},
      {"a*", nullptr},
      {"q\"", nullptr},
  };
  for (const Case& c : cases) {
    const auto got = formats::normalize_zip_entry_name(c.name);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, c.expected);
    }
  }
}

TEST(ZipEntryNamesTest, LengthLimitIs2048BytesAfterTheTrailingSlash) {
  const std::string name(2048, 'a');
  EXPECT_TRUE(formats::normalize_zip_entry_name(name + "/").has_value());
  EXPECT_TRUE(formats::normalize_zip_entry_name(name).has_value());
  EXPECT_FALSE(formats::normalize_zip_entry_name(name + "a").has_value());
}

TEST(ZipEntryNamesTest, InvalidUtf8IsDecodedAsCodePage437) {
  EXPECT_EQ(formats::decode_zip_entry_name("gr\x81n.txt"), "gr\xC3\xBCn.txt");  // 0x81 is u with diaeresis
  EXPECT_EQ(formats::decode_zip_entry_name("\xE1\xFF"), "\xC3\x9F\xC2\xA0");    // sharp s, no-break space
  EXPECT_EQ(formats::decode_zip_entry_name("\xB0\x9E"), "\xE2\x96\x91\xE2\x82\xA7");
  EXPECT_EQ(formats::decode_zip_entry_name("caf\xC3\xA9"), "caf\xC3\xA9");  // valid UTF-8 stays
  EXPECT_EQ(formats::decode_zip_entry_name("\xED\xA0\x80"), "\xCF\x86\xC3\xA1\xC3\x87");  // a surrogate is not UTF-8
}

TEST(ZipEntryNamesTest, CollisionKeysUseFullLowerCase) {
  EXPECT_EQ(formats::zip_collision_key("A/B.TXT"), formats::zip_collision_key("a/b.txt"));
  EXPECT_EQ(formats::zip_collision_key("\xC3\x84rger"), formats::zip_collision_key("\xC3\xA4rger"));
  EXPECT_NE(formats::zip_collision_key("a"), formats::zip_collision_key("b"));
}

TEST(ZipEntryNamesTest, ZipExtension) {
  EXPECT_TRUE(formats::has_zip_extension("/w/item/a.zip"));
  EXPECT_TRUE(formats::has_zip_extension("A.ZIP"));
  EXPECT_TRUE(formats::has_zip_extension("x.tar.Zip"));
  EXPECT_FALSE(formats::has_zip_extension(".zip"));
  EXPECT_FALSE(formats::has_zip_extension("a.zipx"));
  EXPECT_FALSE(formats::has_zip_extension("zip"));
  EXPECT_FALSE(formats::has_zip_extension("a.zip/b"));
}

}  // namespace
}  // namespace telvo::acquisition
