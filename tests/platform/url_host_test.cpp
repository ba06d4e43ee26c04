// The hosts both URL readers read with the one host reader: the HTTP client's reader (read_url) and
// the normaliser (normalize_url) must give each the same answer, the URL Standard's.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/http/url_reader.hpp"
#include "platform/http/whatwg_url.hpp"

namespace telvo::platform::http {
namespace {

TEST(UrlHost, BothReadersGiveEachHostTheStandardsAnswer) {
  struct Case {
    const char* host;
    std::optional<std::string> read;  // none: refused
  };
  const Case cases[] = {
      {"example.com", "example.com"},
      {"0x", "0.0.0.0"},  // "0x" alone is the number 0
      {"0X.0x", "0.0.0.0"},
      {"00", "0.0.0.0"},
      {"0x7f.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"16843009", "1.1.1.1"},
      {"0xffffffff", "255.255.255.255"},
      {"1.2.3.4.", "1.2.3.4"},
      {"%31%32%37.0.0.1", "127.0.0.1"},
      {"0x7%41", "0.0.0.122"},
      {"1.2.3.256", std::nullopt},
      {"4294967296", std::nullopt},
      {"09", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"a.0x1", std::nullopt},
      {"a.09", std::nullopt},
      {"[::1]", "[::1]"},
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
      {"[FE80::1]", "[fe80::1]"},
      {"[::ffff:1.2.3.4]", "[::ffff:102:304]"},
      {"[1::2::3]", std::nullopt},
      {"[::1.2.3.04]", std::nullopt},
      {"[1:2:3:4:5:6:7:8:9]", std::nullopt},
      {"[::1", std::nullopt},
      {"[g::1]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string url = std::string("https://") + c.host + "/";
    const auto read = read_url(url);
    const auto normalized = normalize_url(url);
    if (!c.read) {
      EXPECT_FALSE(read.has_value()) << read->host;
      EXPECT_FALSE(normalized.has_value()) << *normalized;
      continue;
    }
    ASSERT_TRUE(read.has_value()) << url_error_text(read.error());
    EXPECT_EQ(read->host, *c.read);
    ASSERT_TRUE(normalized.has_value()) << normalized.error();
    EXPECT_EQ(*normalized, "https://" + *c.read + "/");
  }
}

}  // namespace
}  // namespace telvo::platform::http
