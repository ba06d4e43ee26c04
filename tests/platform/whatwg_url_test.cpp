#include "platform/http/whatwg_url.hpp"

#include <gtest/gtest.h>

namespace telvo::platform::http {
namespace {

TEST(WhatwgUrl, SerialisesSpecialSchemeUrls) {
  struct Case {
    const char* input;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://example.com", "https://example.com/"},
      {"HTTPS://Example.COM/Index.json", "https://example.com/Index.json"},
      {"https://example.com:443/a", "https://example.com/a"},
      {"https://example.com:8443/a", "https://example.com:8443/a"},
      {"http://example.com:80/", "http://example.com/"},
      {"  https://example.com/a\t/b\n ", "https://example.com/a/b"},
      {"https://example.com/a/./b/../c", "https://example.com/a/c"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"https://example.com/?q=a b&x=\"", "https://example.com/?q=a%20b&x=%22"},
      {"https://example.com/p#frag ment", "https://example.com/p#frag%20ment"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"https://user:pw@example.com/", "https://user:pw@example.com/"},
      {"https://example.com/%7Efoo", "https://example.com/%7Efoo"},
      {"https://example.com/official?download", "https://example.com/official?download"},
      {"FILE:///etc/passwd", "file:///etc/passwd"},
      {"example.com/a", nullptr},
      {"https://", nullptr},
      {"not a url", nullptr},
  };
  for (const auto& c : cases) {
    auto r = normalize_url(c.input);
    if (c.expected == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.input << " -> " << (r ? *r : "");
    } else {
      ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << c.input;
    }
  }
}

}  // namespace
}  // namespace telvo::platform::http
