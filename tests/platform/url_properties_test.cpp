// Properties of URL reading over generated texts: normalising is idempotent, a URL written back
// reads as the same components, and a resolved Location is a URL the reader writes back unchanged.
#include <gtest/gtest.h>

#include <string>

#include "platform/http/url_parts.hpp"
#include "platform/http/url_reader.hpp"
#include "platform/http/whatwg_url.hpp"
#include "support/url_samples.hpp"

namespace telvo::platform::http {
namespace {

using testing::printable;
using testing::UrlSampler;

constexpr int kCases = 4000;

TEST(UrlProperties, NormalizingANormalizedUrlChangesNothing) {
  UrlSampler sampler(0x5eed0001);
  int accepted = 0;
  for (int i = 0; i < kCases; ++i) {
    const std::string input = sampler.absolute();
    const auto once = normalize_url(input);
    if (!once) continue;
    ++accepted;
    const auto twice = normalize_url(*once);
    ASSERT_TRUE(twice.has_value()) << printable(input) << " -> " << printable(*once) << ": " << twice.error();
    ASSERT_EQ(*twice, *once) << printable(input);
  }
  // The samples reach the accepting paths, not only the refusals.
  EXPECT_GT(accepted, kCases / 8);
}

TEST(UrlProperties, AWrittenUrlReadsAsTheSameComponents) {
  UrlSampler sampler(0x5eed0002);
  int accepted = 0;
  for (int i = 0; i < kCases; ++i) {
    const std::string input = sampler.absolute();
    const auto url = read_url(input);
    if (!url) continue;
    ++accepted;
    const std::string written = url->serialise();
    const auto again = read_url(written);
    ASSERT_TRUE(again.has_value()) << printable(input) << " -> " << printable(written) << ": "
                                   << url_error_text(again.error());
    ASSERT_TRUE(*again == *url) << printable(input) << " -> " << printable(written) << " -> "
                                << printable(again->serialise());
    ASSERT_EQ(again->serialise(), written) << printable(input);
  }
  EXPECT_GT(accepted, kCases / 8);
}

TEST(UrlProperties, AResolvedLocationIsWrittenAsItReads) {
  UrlSampler sampler(0x5eed0003);
  int resolved_count = 0;
  for (int i = 0; i < kCases; ++i) {
    const std::string base = sampler.absolute();
    const std::string reference = sampler.reference();
    const auto resolved = resolve_url_reference(base, reference);
    if (!resolved) continue;
    ++resolved_count;
    const auto url = read_url(*resolved);
    ASSERT_TRUE(url.has_value()) << printable(base) << " + " << printable(reference) << " -> " << printable(*resolved);
    ASSERT_EQ(url->serialise(), *resolved) << printable(base) << " + " << printable(reference);
  }
  EXPECT_GT(resolved_count, kCases / 8);
}

}  // namespace
}  // namespace telvo::platform::http
