#include "platform/path_mapper.hpp"

#include <gtest/gtest.h>

namespace telvo::platform {
namespace {

TEST(PathMapperTest, MapsNativePathsAndDrivePathsBelowTheDriveRoot) {
  PathMapper rooted("/m");
  PathMapper native;
  struct Case {
    std::string text;
    std::optional<std::string> rooted, native;
  };
  const Case cases[] = {
      {"C:\\Program Files (x86)\\Steam", "/m/C/Program Files (x86)/Steam", std::nullopt},
      {"d:/Games//x\\", "/m/D/Games/x", std::nullopt},
      {"C:\\", "/m/C", std::nullopt},
      {"/opt/unityhub/unityhub", "/opt/unityhub/unityhub", "/opt/unityhub/unityhub"},
      // A backslash is a name character in a native path.
      {"/home/u/a\\b", "/home/u/a\\b", "/home/u/a\\b"},
      // Relative texts, bare drives, UNC paths and escapes map to nothing.
      {"\\AppData\\LocalLow", std::nullopt, std::nullopt},
      {"Oculus", std::nullopt, std::nullopt},
      {"C:", std::nullopt, std::nullopt},
      {"C:Games", std::nullopt, std::nullopt},
      {"\\\\server\\share\\x", std::nullopt, std::nullopt},
      {"C:\\a\\..\\..\\etc", std::nullopt, std::nullopt},
      {"/a/../etc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = rooted.to_native(c.text);
    auto n = native.to_native(c.text);
    EXPECT_EQ(r ? std::optional<std::string>(r->string()) : std::nullopt, c.rooted) << c.text;
    EXPECT_EQ(n ? std::optional<std::string>(n->string()) : std::nullopt, c.native) << c.text;
  }
}

TEST(PathMapperTest, JoinsTextsAsThePathsTheyAre) {
  EXPECT_EQ(join_path_text("C:\\Users\\A", "Oculus"), "C:\\Users\\A\\Oculus");
  EXPECT_EQ(join_path_text("C:\\", "Varjo"), "C:\\Varjo");
  EXPECT_EQ(join_path_text("D:/Apps/", "PICO Connect"), "D:/Apps/PICO Connect");
  EXPECT_EQ(join_path_text("/home/u", "alvr"), "/home/u/alvr");
  EXPECT_EQ(join_path_text("", "Oculus"), "Oculus");
  EXPECT_TRUE(is_drive_path("c:/x"));
  EXPECT_FALSE(is_drive_path("1:/x"));
  EXPECT_EQ(path_text(std::filesystem::path("/a/\xff")), "/a/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace telvo::platform
