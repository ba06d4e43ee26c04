#include "core/utf16.hpp"

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "core/json_codec_path.hpp"
#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "support/temp_dir.hpp"

namespace telvo::core {
namespace {

struct StoredName {
  std::filesystem::path file;
};
TELVO_JSON_DECLARE_RECORD(StoredName);
TELVO_JSON_RECORD(StoredName, "StoredName", refuse_unknown, field<&R::file>("file"))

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

// Generalised UTF-8 gives any UTF-16 text back unchanged, an unpaired surrogate included, and is
// UTF-8 itself for well-formed text; bytes that encode nothing are refused.
TEST(Utf16Test, GeneralisedUtf8KeepsUnpairedSurrogates) {
  const std::u16string texts[] = {
      u"", u"plain \u00e9t\u00e9 \u20ac \U0001F600",
      {u'a', char16_t(0xD800), u'b'},
      {char16_t(0xDFFF)},
      {char16_t(0xDC00), char16_t(0xD800)},  // a low before a high: two unpaired halves
      {char16_t(0xD83D), char16_t(0xDE00), char16_t(0xD83D)},
  };
  for (const std::u16string& text : texts) {
    const std::string wtf8 = wtf8_from_utf16(text);
    EXPECT_EQ(utf16_from_wtf8(wtf8), text) << wtf8;
    if (const auto utf8 = utf8_from_utf16(text)) EXPECT_EQ(wtf8, *utf8);
  }
  EXPECT_EQ(wtf8_from_utf16(std::u16string{u'a', char16_t(0xD800)}), "a\xED\xA0\x80");
  for (const char* bad : {"\xFF", "\x80", "\xC3", "\xC0\x80", "\xE0\x80\x80", "\xF4\x90\x80\x80", "\xE2\x28\xA1"}) {
    EXPECT_EQ(utf16_from_wtf8(bad), std::nullopt) << bad;
  }
}

TEST(Utf16Test, PathsRoundTripThroughUtf8) {
  const std::string text = "folder/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80.txt";
  const std::filesystem::path path = path_from_utf8(text);
  EXPECT_EQ(path_utf8(path), text);
  EXPECT_EQ(path_utf8_lossy(path), text);
  EXPECT_EQ(path.filename(), path_from_utf8("\xF0\x9F\x98\x80.txt"));
}

// A UTF-8 name reaches the disk as that name, comes back from a listing and from a stored record
// as the same text, and the path read from the record opens the same file.
TEST(Utf16Test, NonAsciiNameSurvivesTheDiskAndARecord) {
  testing::TempDir dir;
  const std::string folder = "\xE3\x82\xA2\xE3\x83\x90\xE3\x82\xBF\xE3\x83\xBC";  // アバター
  const std::string file = "caf\xC3\xA9";
  const std::filesystem::path target = dir.path() / path_from_utf8(folder + "/" + file);
  ASSERT_TRUE(ensure_directories(target.parent_path()));
  ASSERT_TRUE(write_file_flushed(target, "contents"));

  const auto folders = list_directory(dir.path());
  ASSERT_TRUE(folders);
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ(folders->front().name, folder);
  const auto files = list_directory(dir.path() / path_from_utf8(folder));
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->front().name, file);

  const auto text = json::to_value(StoredName{target});
  ASSERT_TRUE(text);
  const std::string compact = json::to_compact_string(*text);
  EXPECT_NE(compact.find(folder), std::string::npos) << compact;
  EXPECT_NE(compact.find(file + "\""), std::string::npos) << compact;
  const auto read = json::from_text<StoredName>(compact);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->file, target);
  EXPECT_EQ(path_utf8(read->file.lexically_relative(dir.path()).parent_path()), folder);
  const auto contents = read_file(read->file, 64);
  ASSERT_TRUE(contents);
  EXPECT_EQ(*contents, "contents");
}

}  // namespace
}  // namespace telvo::core
