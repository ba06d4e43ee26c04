#include "platform/http/whatwg_url.hpp"

#include <gtest/gtest.h>

#include <utility>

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
      // IPv6 literals written short, their zone left out.
      {"https://[::1]:8443/x", "https://[::1]:8443/x"},
      {"https://[0:0:0:0:0:0:0:1]/", "https://[::1]/"},
      {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
      {"https://[::ffff:1.2.3.4]/", "https://[::ffff:1.2.3.4]/"},
      {"HTTPS://[FE80::1%25eth0]/", "https://[fe80::1]/"},
      // Ports: 0 to 65535, leading zeros dropped, an empty port is the default one.
      {"https://example.com:0/", "https://example.com:0/"},
      {"https://example.com:65535/", "https://example.com:65535/"},
      {"https://example.com:00443/", "https://example.com/"},
      {"https://example.com:008443/", "https://example.com:8443/"},
      {"https://example.com:/", "https://example.com/"},
      // Numeric IPv4 forms, percent escapes in a host decoded.
      {"https://127.1/", "https://127.0.0.1/"},
      {"https://0x7f.0.0.1/", "https://127.0.0.1/"},
      {"https://1.2.3.256/", "https://1.2.3.256/"},
      {"https://ex%41mple.com/", "https://example.com/"},
      // User information, a query or fragment without a path, slashes after the scheme.
      {"https://u:@example.com/", "https://u@example.com/"},
      {"https://:pw@example.com/", "https://:pw@example.com/"},
      {"https://a@b@example.com/", "https://a%40b@example.com/"},
      {"https://example.com?q", "https://example.com/?q"},
      {"https://example.com/?", "https://example.com/?"},
      {"https://example.com#f", "https://example.com/#f"},
      {"https:example.com/a", "https://example.com/a"},
      {"https:////example.com/", "https://example.com/"},
      {"https://example.com/a/b/../../../c", "https://example.com/c"},
      {"https://example.com/%2e%2e/x", "https://example.com/%2e%2e/x"},
      {"example.com/a", nullptr},
      {"https://", nullptr},
      {"not a url", nullptr},
      {"https://[1::2::3]/", nullptr},
      {"https://[::1]x/", nullptr},
      {"https://[::1/", nullptr},
      {"https://[v1.x]/", nullptr},
      {"http://[fe80::1%25abcdefghijklmnop]/", nullptr},
      {"https://example.com:65536/", nullptr},
      {"https://example.com:8a/", nullptr},
      {"https://ex%2Fample.com/", nullptr},
      {"https://ex%00ample.com/", nullptr},
      {"https://exa$mple.com/", nullptr},
      {"https://ex ample.com/", nullptr},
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

// A host is percent-decoded first, then mapped and lower-cased, then checked and read as a
// numeric address: an escape never survives into the written host, nor yields another host.
TEST(WhatwgUrl, HostEscapesAreDecodedBeforeTheHostIsFoldedAndChecked) {
  struct Case {
    const char* input;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://h%41/", "https://ha/"},
      {"https://EX%41MPLE.com/", "https://example.com/"},
      {"http://0x7%41/", "http://0.0.0.122/"},
      {"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
      {"http://0X7F.1/", "http://127.0.0.1/"},
      {"https://b%C3%BCcher.example/", "https://xn--bcher-kva.example/"},
      {"https://B%C3%9Ccher.example/", "https://xn--bcher-kva.example/"},
      // What a decoded host may not hold: "%" (which would decode again), DEL, bytes that are no
      // UTF-8, "|", delimiters and controls.
      {"http://a%2541/", nullptr},
      {"http://a%25/", nullptr},
      {"http://a%7F/", nullptr},
      {"http://a%FF/", nullptr},
      {"http://a%C3/", nullptr},
      {"http://a%7C/", nullptr},
      {"http://a|b/", nullptr},
      {"http://a%3A1/", nullptr},
      {"http://a%40b/", nullptr},
      {"http://%5B::1%5D/", nullptr},
      {"http://a%09b/", nullptr},
      {"http://%/", nullptr},
  };
  for (const auto& c : cases) {
    auto r = normalize_url(c.input);
    if (c.expected == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.input << " -> " << (r ? *r : "");
    } else {
      ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << c.input;
      // The written URL is a fixed point.
      EXPECT_EQ(normalize_url(*r).value_or("(refused)"), *r) << c.input;
    }
  }
}

TEST(WhatwgUrl, RefusalsCarryTheReadersMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com:65536/", "Port number was not a decimal number between 0 and 65535"},
      {"https://[1::2::3]/", "Bad IPv6 address"},
      {"https://exa$mple.com/", "Bad hostname"},
      {"https://a%2541/", "Bad hostname"},
  };
  for (const auto& [input, message] : cases) {
    auto r = normalize_url(input);
    ASSERT_FALSE(r.has_value()) << input;
    EXPECT_EQ(r.error(), message) << input;
  }
}

}  // namespace
}  // namespace telvo::platform::http
