#include <gtest/gtest.h>

#include <string>

#include "core/unicode_case.hpp"

namespace telvo::core {
namespace {

TEST(UnicodeCase, FullLowerCaseMapping) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"Hat RACK 42", "hat rack 42"},
      {"\xC3\x84rger", "\xC3\xA4rger"},                                       // Ä
      {"\xCE\x9F\xCE\xA3\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x83\xCE\xBF\xCF\x82"},  // ΟΣΟΣ: final sigma at the end
      {"\xC4\xB0", "i\xCC\x87"},                                               // İ grows to i + combining dot
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                                       // fullwidth A
      {"A\xFF" "B", "a\xFF" "b"},                                              // ill-formed byte passes through
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_full_lower_case(c.in), c.out) << c.in;
    std::string appended = "Kept ";  // the append form leaves what the buffer held
    append_full_lower_case(c.in, appended);
    EXPECT_EQ(appended, "Kept " + c.out) << c.in;
  }
}

}  // namespace
}  // namespace telvo::core
