#include "platform/path_mapper.hpp"

#include <gtest/gtest.h>

namespace telvo::platform {
namespace {

TEST(PathMapperWin32Test, DrivePathsAreTheFilesThemselves) {
  PathMapper rooted("C:\\m");
  PathMapper native;
  struct Case {
    std::string text;
    std::optional<std::wstring> rooted, native;
  };
  const Case cases[] = {
      {"C:\\Program Files (x86)\\Steam", L"C:\\m\\C\\Program Files (x86)\\Steam", L"C:\\Program Files (x86)\\Steam"},
      {"d:/Games//x\\", L"C:\\m\\D\\Games\\x", L"d:\\Games\\x"},
      {"C:\\", L"C:\\m\\C", L"C:\\"},
      {"C:\\Users\\\xC3\xA9", L"C:\\m\\C\\Users\\\u00e9", L"C:\\Users\\\u00e9"},
      // A text rooted at '/' names a folder of the working directory's drive: nothing here.
      {"/opt/unityhub/unityhub", std::nullopt, std::nullopt},
      // Relative texts, bare drives, UNC paths, escapes and NULs map to nothing.
      {"\\AppData\\LocalLow", std::nullopt, std::nullopt},
      {"Oculus", std::nullopt, std::nullopt},
      {"C:", std::nullopt, std::nullopt},
      {"C:Games", std::nullopt, std::nullopt},
      {"\\\\server\\share\\x", std::nullopt, std::nullopt},
      {"C:\\a\\..\\..\\Windows", std::nullopt, std::nullopt},
      {std::string("C:\\Hub\\Unity Hub.exe\0.txt", 25), std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = rooted.to_native(c.text);
    auto n = native.to_native(c.text);
    EXPECT_EQ(r ? std::optional<std::wstring>(r->native()) : std::nullopt, c.rooted) << c.text;
    EXPECT_EQ(n ? std::optional<std::wstring>(n->native()) : std::nullopt, c.native) << c.text;
  }
}

}  // namespace
}  // namespace telvo::platform
