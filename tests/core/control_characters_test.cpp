#include "core/control_characters.hpp"

#include <gtest/gtest.h>

#include <string>

namespace telvo::core {
namespace {

TEST(ControlCharacters, FindsC0DelAndC1ButNotNeighbours) {
  struct Case {
    std::string text;
    bool expected;
  };
  const Case cases[] = {
      {"", false},
      {"plain title", false},
      {std::string("nul\0inside", 10), true},
      {"tab\there", true},
      {"line\nfeed", true},
      {"\x1F", true},
      {"\x20", false},
      {"~", false},
      {"\x7F", true},
      {"\xC2\x80", true},                   // U+0080
      {"\xC2\x9F", true},                   // U+009F
      {"\xC2\xA0", false},                  // U+00A0, no-break space
      {"\xC3\xA9t\xC3\xA9", false},         // été
      {"\xE3\x81\x82\xE2\x80\x8B", false},  // あ and a zero-width space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contains_control_character(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace telvo::core
