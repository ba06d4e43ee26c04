#include "platform/http/url_parts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "platform/http/url_reader.hpp"

namespace telvo::platform::http {
namespace {

TEST(UrlParts, ReadsTheFieldsRequestRulesLookAt) {
  struct Case {
    const char* input;
    const char* host;
    bool user = false, password = false, fragment = false;
    std::optional<std::uint32_t> port;
  };
  const Case cases[] = {
      {"https://example.com", "example.com", false, false, false, 443},
      {"HTTPS://Example.COM:8443/a", "Example.COM", false, false, false, 8443},
      {"https://u:p@h/#f", "h", true, true, true, 443},
      {"https://u:@h", "h", true, true, false, 443},
      {"https://:p@h", "h", false, true, false, 443},
      {"https://@h/", "h", false, false, false, 443},
      {"https://h/#", "h", false, false, false, 443},
      {"https://h?x", "h", false, false, false, 443},
      {"https://h:/", "h", false, false, false, 443},
      {"https://h:0", "h", false, false, false, 0},
      {"https://h:65535", "h", false, false, false, 65535},
      {"https://h:0443", "h", false, false, false, 443},
      {"http://h", "h", false, false, false, 80},
      {"foo://h", "h", false, false, false, std::nullopt},
      {"https://[::1]", "[::1]", false, false, false, 443},
      {"https://[0:0:0:0:0:0:0:1]:8443/", "[::1]", false, false, false, 8443},
      {"https:/h", "h", false, false, false, 443},
      {"https:///h", "h", false, false, false, 443},
      {"https://h%41", "hA", false, false, false, 443},
      // Escapes decoded before the numeric-address check.
      {"https://0x7%41", "0.0.0.122", false, false, false, 443},
      {"https://%31%32%37.1", "127.0.0.1", false, false, false, 443},
      {"https://b%C3%BCcher.example", "b\xC3\xBC" "cher.example", false, false, false, 443},
      {"https://16843009/", "1.1.1.1", false, false, false, 443},
      {"https://h_h", "h_h", false, false, false, 443},
      {"file:///etc/passwd", "", false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parts = parse_url_parts(c.input);
    ASSERT_TRUE(parts.has_value()) << c.input;
    EXPECT_EQ(parts->host, c.host) << c.input;
    EXPECT_EQ(parts->has_user, c.user) << c.input;
    EXPECT_EQ(parts->has_password, c.password) << c.input;
    EXPECT_EQ(parts->has_fragment, c.fragment) << c.input;
    EXPECT_EQ(parts->port, c.port) << c.input;
  }
  EXPECT_EQ(parse_url_parts("HTTPS://h")->scheme, "https");
  const char* refused[] = {
      "https://h:65536",
      "https://h:-1",
      "https://[::1]x",
      "https://[::1",
      "https:////h",
      "https:h",
      "https://",
      "https://h%2F",
      "https://a%2541",
      "https://a%25",
      "https://a%7F",
      "https://a%7C",
      "https://a|b",
      "https://a%3A1",
      "https://%5B::1%5D",
      "https://h+h",
      "https://h/a b",
      "https://h\\p",
      "https://h/\x7f",
      "file://other/x",
      "example.com/a",
      "1http://h/",
  };
  for (const char* input : refused) EXPECT_FALSE(parse_url_parts(input).has_value()) << input;
}

// What the reader reads is written back as a text that reads the same.
TEST(UrlReader, WritesBackAUrlThatReadsTheSame) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://0x7%41/", "http://0.0.0.122/"},
      {"https://h%41/x", "https://hA/x"},
      {"https://h?q", "https://h/?q"},
      {"https://h/?", "https://h/?"},
      {"https://h/x?#", "https://h/x?"},
      {"https://[0:0:0:0:0:0:0:1%25eth0]:0443/", "https://[::1%25eth0]:443/"},
      // File URLs as the WHATWG file state reads them: the path is rooted, the query written.
      {"file:65535//x", "file:///65535//x"},
      {"file:a/../b", "file:///b"},
      {"file:../x", "file:///x"},
      {"file:///a?q#f", "file:///a?q#f"},
      {"file://localhost/a", "file:///a"},
      {"file:////x", "file:////x"},
      {"file:./c:/x", nullptr},
      {"file:///a/../c:/x", nullptr},
      {"file:c:/x", nullptr},
  };
  for (const auto& [input, expected] : cases) {
    const auto url = read_url(input);
    if (expected == nullptr) {
      EXPECT_FALSE(url.has_value()) << input << " -> " << url->serialise();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << input << ": " << url_error_text(url.error());
    EXPECT_EQ(url->serialise(), expected) << input;
    const auto again = read_url(url->serialise());
    ASSERT_TRUE(again.has_value()) << input;
    EXPECT_TRUE(*again == *url) << input;
  }
}

TEST(UrlParts, ResolvesReferencesAgainstTheirBase) {
  const char* base = "https://u:p@h:8443/a/b/c?x#y";
  const std::pair<const char*, const char*> cases[] = {
      {"g", "https://u:p@h:8443/a/b/g"},
      {"./g", "https://u:p@h:8443/a/b/g"},
      {"g/", "https://u:p@h:8443/a/b/g/"},
      {"/g", "https://u:p@h:8443/g"},
      {"//g", "https://g/"},
      {"//g/p?q#f", "https://g/p?q#f"},
      {"?y", "https://u:p@h:8443/a/b/c?y"},
      {"g?y", "https://u:p@h:8443/a/b/g?y"},
      {"#s", "https://u:p@h:8443/a/b/c?x#s"},
      {"", "https://u:p@h:8443/a/b/c?x"},
      {"..", "https://u:p@h:8443/a/"},
      {"../g", "https://u:p@h:8443/a/g"},
      {"../../../../g", "https://u:p@h:8443/g"},
      {"/../g", "https://u:p@h:8443/g"},
      {"g.", "https://u:p@h:8443/a/b/g."},
      {"..g", "https://u:p@h:8443/a/b/..g"},
      {"g/../h", "https://u:p@h:8443/a/b/h"},
      {"g?y/./x", "https://u:p@h:8443/a/b/g?y/./x"},
      {"g#s/../x", "https://u:p@h:8443/a/b/g#s/../x"},
      {".//g", "https://u:p@h:8443/a/b//g"},
      {"https://other/x", "https://other/x"},
      {"HTTPS://O.com:443/A/../B", "https://O.com:443/B"},
      {"//[::1]:1/x", "https://[::1]:1/x"},
      {"a b", "https://u:p@h:8443/a/b/a%20b"},
      {"?a b", "https://u:p@h:8443/a/b/c?a+b"},
      {"\xC3\xA9", "https://u:p@h:8443/a/b/%c3%a9"},
      {"//h h/", nullptr},
      {"//h:99999/", nullptr},
      {"g\ty", nullptr},
      {"ftp:x", nullptr},
      {"g?", "https://u:p@h:8443/a/b/g?"},
      {"//0x7%41/x", "https://0.0.0.122/x"},
      {"//a%2541/", nullptr},
      {"file:65535//x", "file:///65535//x"},
  };
  for (const auto& [reference, expected] : cases) {
    const auto resolved = resolve_url_reference(base, reference);
    if (expected == nullptr) {
      EXPECT_FALSE(resolved.has_value()) << reference;
    } else {
      EXPECT_EQ(resolved.value_or("(none)"), expected) << reference;
    }
  }
  EXPECT_EQ(resolve_url_reference("https://h#f", "?y"), "https://h/?y");
  EXPECT_FALSE(resolve_url_reference("not a url", "g").has_value());
}

}  // namespace
}  // namespace telvo::platform::http
