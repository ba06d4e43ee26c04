#include "project_manager/vpm/semver.hpp"

#include <gtest/gtest.h>

namespace telvo::project_manager::vpm {
namespace {

TEST(VpmVersion, StrictParseAcceptsOnlyExactSemVer) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"1.2.3", true},          {"0.0.0", true},           {"1.2.3-alpha.1", true},
      {"1.2.3-0.3.7", true},    {"1.0.0-x-y-z.--", true},  {"1.2.3+build.007", true},
      {"1.2.3-rc.1+b.2", true}, {"18446744073709551615.0.0", true},
      {"1.2", false},           {" 1.2.3", false},         {"1.2.3 ", false},
      {"v1.2.3", false},        {"01.2.3", false},         {"1.02.3", false},
      {"1.2.3-01", false},      {"1.2.3-", false},         {"1.2.3+", false},
      {"1.2.3-a..b", false},    {"1.2.x", false},          {"", false},
      {"1.2.3.4", false},       {"18446744073709551616.0.0", false}, {"1.2.3-a_b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(parse_version("1.2.3-rc.1+b.2")->to_string(), "1.2.3-rc.1+b.2");
}

TEST(VpmVersion, PrecedenceFollowsSemVerAndIgnoresBuild) {
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                           "1.0.1", "1.1.0", "2.0.0", "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i)
    EXPECT_LT(compare_versions(*parse_version(ordered[i]), *parse_version(ordered[i + 1])), 0)
        << ordered[i] << " < " << ordered[i + 1];
  EXPECT_EQ(compare_versions(*parse_version("1.0.0+a"), *parse_version("1.0.0+b")), 0);
}

TEST(VpmVersionRange, MatchTable) {
  struct Case {
    const char* range;
    const char* version;
    bool match;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3", true},        {"1.2.3", "1.2.4", false},
      {"=1.2.3", "1.2.3", true},       {">1.2.3", "1.2.4", true},
      {">1.2.3", "1.2.3", false},      {">=1.2.3", "1.2.3", true},
      {"<1.2.3", "1.2.2", true},       {"<=1.2.3", "1.2.3", true},
      {"<=1.2.3", "1.2.4", false},     {"^1.2.3", "1.9.0", true},
      {"^1.2.3", "2.0.0", false},      {"^1.2.3", "1.2.2", false},
      {"^0.2.3", "0.2.9", true},       {"^0.2.3", "0.3.0", false},
      {"^0.0.3", "0.0.4", false},      {"^0.0.3", "0.0.3", true},
      {"^1.2", "1.9.9", true},         {"^0.0", "0.0.9", true},
      {"^0.0", "0.1.0", false},        {"^1", "1.5.0", true},
      {"~1.2.3", "1.2.9", true},       {"~1.2.3", "1.3.0", false},
      {"~1.2", "1.2.0", true},         {"~1", "1.9.0", true},
      {"~1", "2.0.0", false},          {"1.x", "1.4.5", true},
      {"1.x", "2.0.0", false},         {"1.2.*", "1.2.7", true},
      {"1.2.X", "1.3.0", false},       {"*", "3.4.5", true},
      {"", "0.0.1", true},             {"1", "1.0.0", true},
      {"1.2", "1.2.5", true},          {">1", "1.9.9", false},
      {">1", "2.0.0", true},           {"<1.2", "1.1.9", true},
      {"<1.2", "1.2.0", false},        {"<=1.2", "1.2.9", true},
      {">*", "0.0.0", false},          {">= 1.2.3", "1.2.3", true},
      {"1.2.3 - 2.3.4", "2.3.4", true}, {"1.2.3 - 2.3.4", "2.3.5", false},
      {"1.2 - 2.3", "2.3.9", true},    {"1.2 - 2.3", "2.4.0", false},
      {"1.2 - 2", "1.1.9", false},     {">=1.0.0 <2.0.0", "1.5.0", true},
      {">=1.0.0 <2.0.0", "2.0.0", false}, {"<1.0.0 || >=3.0.0", "0.5.0", true},
      {"<1.0.0 || >=3.0.0", "2.0.0", false}, {"1.2.3 || 2.x", "2.1.0", true},
      // Pre-releases: only through a comparator of the same major.minor.patch that names one.
      {"^1.2.3", "1.3.0-beta", false}, {"^1.2.3-beta.1", "1.2.3-beta.2", true},
      {"^1.2.3-beta.1", "1.2.4-beta.2", false}, {">=1.0.0-0", "1.0.0-alpha", true},
      {">=1.0.0-0", "1.0.1-alpha", false}, {"*", "1.0.0-alpha", false},
      {"1.2.3-rc.1", "1.2.3-rc.1", true}, {"<2.0.0", "2.0.0-rc.1", false},
      {"1.0.0 - 1.0.0-rc.2", "1.0.0-rc.1", false},
      {"1.0.0-rc.1 - 1.0.0", "1.0.0-rc.2", true},
  };
  for (const auto& c : cases) {
    auto range = VersionRange::parse(c.range);
    ASSERT_TRUE(range.has_value()) << c.range << ": " << range.error();
    auto v = parse_version(c.version);
    ASSERT_TRUE(v.has_value()) << c.version;
    EXPECT_EQ(range->matches(*v), c.match) << c.range << " ~ " << c.version;
  }
}

TEST(VpmVersionRange, RefusesMalformedRanges) {
  for (const char* text : {"1.x.3", "abc", "=>1.2.3", "1.2.3.4", "^", "1.2-beta", "~>1.2", "1.2.3 -"})
    EXPECT_FALSE(VersionRange::parse(text).has_value()) << text;
}

}  // namespace
}  // namespace telvo::project_manager::vpm
