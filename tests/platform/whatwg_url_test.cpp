// URL normalisation against the WHATWG URL Standard's rules, one table per step of its parser and
// serialiser: scheme, authority and user information, port, the IPv4 parser and the
// ends-in-a-number rule, the IPv6 parser and serialiser, domain to ASCII (UTS #46) and the
// forbidden code points, paths with their dot segments, the query and fragment percent-encode
// sets, file URLs, and the other schemes with opaque hosts and paths. Every accepted URL is also a
// fixed point: normalising what normalising wrote changes nothing.
#include "platform/http/whatwg_url.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>

namespace telvo::platform::http {
namespace whatwg_url_test {
namespace {

struct Case {
  const char* input;
  const char* expected;  // nullptr: refused
};

void expect_normalized(std::span<const Case> cases) {
  for (const auto& c : cases) {
    const auto r = normalize_url(c.input);
    if (c.expected == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.input << " -> " << (r ? *r : "");
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.input;
    EXPECT_EQ(normalize_url(*r).value_or("(refused)"), *r) << c.input;
  }
}

TEST(WhatwgUrl, SchemeStartsWithALetterAndIsLowerCased) {
  const Case cases[] = {
      {"HTTPS://example.com", "https://example.com/"},
      {"a+b-c.d9:x", "a+b-c.d9:x"},
      {"  \t https://example.com/a\t/b\n ", "https://example.com/a/b"},
      {"\x01https://example.com/\x1f", "https://example.com/"},
      // No scheme: the text is a relative URL, and there is no base.
      {"10.0.0.7:8080/foo.html", nullptr},
      {"1a:x", nullptr},
      {"+a:x", nullptr},
      {":x", nullptr},
      {"a b:x", nullptr},
      {"example.com/a", nullptr},
      {"not a url", nullptr},
      {"", nullptr},
  };
  expect_normalized(cases);
}

TEST(WhatwgUrl, SpecialAuthorityAndUserInformation) {
  const Case cases[] = {
      {"https:example.com/a", "https://example.com/a"},
      {"https:/example.com/a", "https://example.com/a"},
      {"https:////example.com/", "https://example.com/"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https://user:pw@example.com/", "https://user:pw@example.com/"},
      {"https://u:@example.com/", "https://u@example.com/"},
      {"https://:pw@example.com/", "https://:pw@example.com/"},
      {"https://@example.com/", "https://example.com/"},
      {"https://a@b@example.com/", "https://a%40b@example.com/"},
      {"https://a:b:c@example.com/", "https://a:b%3Ac@example.com/"},
      {"https://u p\"<>`{}|^;=@example.com/", "https://u%20p%22%3C%3E%60%7B%7D%7C%5E%3B%3D@example.com/"},
      {"https://\xC3\xBC@example.com/", "https://%C3%BC@example.com/"},
      {"https://", nullptr},
      {"http:///", nullptr},
      {"https://user@/", nullptr},
      {"https://@/x", nullptr},
      {"https://:443/", nullptr},
  };
  expect_normalized(cases);
}

TEST(WhatwgUrl, PortsAreDecimalAndTheDefaultIsDropped) {
  const Case cases[] = {
      {"https://example.com:443/a", "https://example.com/a"},
      {"http://example.com:80/", "http://example.com/"},
      {"ws://example.com:80/", "ws://example.com/"},
      {"wss://example.com:443/", "wss://example.com/"},
      {"ftp://example.com:21/", "ftp://example.com/"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"https://example.com:00443/", "https://example.com/"},
      {"https://example.com:008443/", "https://example.com:8443/"},
      {"https://example.com:0/", "https://example.com:0/"},
      {"https://example.com:65535/", "https://example.com:65535/"},
      {"https://example.com:/", "https://example.com/"},
      {"https://example.com:?q", "https://example.com/?q"},
      {"sc://h:80/", "sc://h:80/"},
      {"https://example.com:65536/", nullptr},
      {"https://example.com:99999999999999999999/", nullptr},
      {"https://example.com:8a/", nullptr},
      {"https://example.com:-1/", nullptr},
      {"https://example.com:1 2/", nullptr},
      {"sc://h:65536/", nullptr},
  };
  expect_normalized(cases);
}

TEST(WhatwgUrl, IPv4ParserAndTheEndsInANumberRule) {
  const Case cases[] = {
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0X7F.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://127.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0x7F000001/", "http://127.0.0.1/"},
      {"http://1.256/", "http://1.0.1.0/"},
      {"http://256/", "http://0.0.1.0/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://0/", "http://0.0.0.0/"},
      {"http://00/", "http://0.0.0.0/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://0xffffffff/", "http://255.255.255.255/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://%30x7f.1/", "http://127.0.0.1/"},
      {"http://0x7%41/", "http://0.0.0.122/"},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", "http://127.0.0.1/"},  // full-width digits
      {"https://127.1:8443/x", "https://127.0.0.1:8443/x"},
      // Not numbers: the last label is no IPv4 number, so the host is a domain.
      {"http://1.2.3.4x/", "http://1.2.3.4x/"},
      {"http://0x1g/", "http://0x1g/"},
      {"http://1.2.3.4../", "http://1.2.3.4../"},
      // Non-special schemes have opaque hosts, which are never numbers.
      {"sc://1.2.3.256/", "sc://1.2.3.256/"},
      // Ends in a number, but is no IPv4 address.
      {"https://256.0.0.1/test", nullptr},
      {"http://192.168.0.257", nullptr},
      {"https://1.2.3.256/", nullptr},
      {"http://foo.0x4", nullptr},
      {"http://foo.1.2/", nullptr},
      {"http://foo.09/", nullptr},
      {"http://09/", nullptr},
      {"http://1.2.3.09/", nullptr},
      {"http://1..2/", nullptr},
      {"http://1.2.3.4.5/", nullptr},
      {"http://1.16777216/", nullptr},
      {"http://4294967296/", nullptr},
      {"http://0xffffffff1/", nullptr},
      {"http://99999999999999999999999/", nullptr},
  };
  expect_normalized(cases);
}

TEST(WhatwgUrl, IPv6ParserAndSerializer) {
  const Case cases[] = {
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"https://[::1]:8443/x", "https://[::1]:8443/x"},
      {"http://[::]/", "http://[::]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},  // the longest run of zeros
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},  // the first of equal runs
      {"http://[1:2:3:4:5:6:7:0]/", "http://[1:2:3:4:5:6:7:0]/"},  // one zero is not compressed
      {"http://[1:2:3:4:5:6::]/", "http://[1:2:3:4:5:6::]/"},
      {"http://[0001:0002::]/", "http://[1:2::]/"},
      {"HTTP://[ABCD::EF]/", "http://[abcd::ef]/"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"http://[::127.0.0.1]/", "http://[::7f00:1]/"},
      {"http://[1:2:3:4:5:6:1.2.3.4]/", "http://[1:2:3:4:5:6:102:304]/"},
      {"sc://[::1]/", "sc://[::1]/"},
      {"file://[::1]/x", "file://[::1]/x"},
      {"http://[1::2::3]/", nullptr},
      {"http://[::1]x/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[]/", nullptr},
      {"http://[v1.x]/", nullptr},
      {"http://[fe80::1%25eth0]/", nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
      {"http://[1:2:3:4:5:6:7]/", nullptr},
      {"http://[12345::]/", nullptr},
      {"http://[:1]/", nullptr},
      {"http://[1:]/", nullptr},
      {"http://[::1.2.3.]/", nullptr},
      {"http://[::1.2.3.4.5]/", nullptr},
      {"http://[::01.2.3.4]/", nullptr},
      {"http://[::1.2.3.256]/", nullptr},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr},
      {"http://%5B::1%5D/", nullptr},
  };
  expect_normalized(cases);
}

TEST(WhatwgUrl, DomainToAsciiByUts46AndTheForbiddenCodePoints) {
  const Case cases[] = {
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"https://BÜCHER.example/", "https://xn--bcher-kva.example/"},
      {"https://b%C3%BCcher.example/", "https://xn--bcher-kva.example/"},
      {"https://XN--BCHER-KVA.example/", "https://xn--bcher-kva.example/"},
      {"http://faß.de/", "http://xn--fa-hia.de/"},  // nontransitional: ß stays
      {"http://xn--ls8h/", "http://xn--ls8h/"},
      {"https://EX%41MPLE.com/", "https://example.com/"},
      {"http://example.com./", "http://example.com./"},
      {"http://a..b/", "http://a..b/"},
      // CheckHyphens is off.
      {"http://-a-.b/", "http://-a-.b/"},
      {"http://-ä/", "http://xn----0fa/"},
      {"http://ä-/", "http://xn----zfa/"},
      {"http://ab--ä/", "http://xn--ab---ooa/"},
      {"http://ab--c.xn--bcher-kva/", "http://ab--c.xn--bcher-kva/"},
      // Punctuation that is no forbidden code point stays in a host.
      {"http://!\"$&'()*+,-.;=_`{}~/", "http://!\"$&'()*+,-.;=_`{}~/"},
      {"https://exa$mple.com/", "https://exa$mple.com/"},
      // Punycode labels are decoded and validated.
      {"http://xn--/", nullptr},
      {"http://xn--a/", nullptr},
      {"http://xn--ls8h-/", nullptr},
      {"http://xn--zz/", nullptr},
      {"http://xn--ab--/", nullptr},
      {"http://a.xn--xn--/", nullptr},
      {"http://xn--ss-bb/", nullptr},
      {"http://xn--xn---ooa/", nullptr},  // decodes to a label that begins with "xn--"
      {"http://xn--ä/", nullptr},
      // CheckBidi and CheckJoiners are on; U+FFFD and code points UTS #46 ignores or disallows.
      {"http://\xD7\x90" "a/", nullptr},
      {"http://a\xE2\x80\x8D" "b/", nullptr},
      {"http://a\xE2\x80\x8C" "b/", nullptr},
      {"http://a%FF/", nullptr},
      {"http://a%C3/", nullptr},
      {"http://\xC2\xAD/", nullptr},  // a soft hyphen maps to nothing: an empty domain
      // Forbidden domain code points, written or escaped or given by the mapping.
      {"https://ex ample.com/", nullptr},
      {"http://a<b/", nullptr},
      {"http://a>b/", nullptr},
      {"http://a^b/", nullptr},
      {"http://a|b/", nullptr},
      {"http://a%7C/", nullptr},
      {"https://ex%2Fample.com/", nullptr},
      {"https://ex%00ample.com/", nullptr},
      {"http://a%01b/", nullptr},
      {"http://a%7F/", nullptr},
      {"http://a%2541/", nullptr},
      {"http://a%25/", nullptr},
      {"http://%/", nullptr},
      {"http://a%3A1/", nullptr},
      {"http://a%40b/", nullptr},
      {"http://a%09b/", nullptr},
      {"http://a\xC2\xA0" "b/", nullptr},  // no-break space maps to a space
      {"http://\xEF\xBC\x85" "41.com/", nullptr},  // full-width percent sign maps to "%"
  };
  expect_normalized(cases);
}

TEST(WhatwgUrl, PathSegmentsDotSegmentsAndThePathEncodeSet) {
  const Case cases[] = {
      {"https://example.com/aaa/bbb/%2e%2e?query", "https://example.com/aaa/?query"},
      {"https://example.com/%2e%2e/x", "https://example.com/x"},
      {"http://h/a/%2e/b", "http://h/a/b"},
      {"http://h/a/%2E%2e/b", "http://h/b"},
      {"http://h/a/.%2e/b", "http://h/b"},
      {"http://h/a/%2e./b", "http://h/b"},
      {"http://h/a/b/..", "http://h/a/"},
      {"http://h/a/b/.", "http://h/a/b/"},
      {"http://h/a/b/%2e#f", "http://h/a/b/#f"},
      {"http://h/..", "http://h/"},
      {"http://h/../../x", "http://h/x"},
      {"https://example.com/a/./b/../c", "https://example.com/a/c"},
      {"http://h/a/.../b", "http://h/a/.../b"},
      {"http://h/%2e%2f", "http://h/%2e%2f"},
      {"http://h//a//", "http://h//a//"},
      {"https://example.com", "https://example.com/"},
      {"http://h/a b\"c<d>e`f{g}h^i|j[k]l", "http://h/a%20b%22c%3Cd%3Ee%60f%7Bg%7Dh%5Ei|j[k]l"},
      {"http://h/a\x7f\x01" "b", "http://h/a%7F%01b"},
      {"http://h/\xC3\xBC", "http://h/%C3%BC"},
      {"http://h/\xFF", "http://h/%EF%BF%BD"},  // ill-formed UTF-8 reads as U+FFFD
      {"https://example.com/%7Efoo%zz", "https://example.com/%7Efoo%zz"},
      {"https://example.com/official?download", "https://example.com/official?download"},
  };
  expect_normalized(cases);
}

TEST(WhatwgUrl, QueryAndFragmentEncodeSets) {
  const Case cases[] = {
      {"https://h/?'\"<> `{}^|", "https://h/?%27%22%3C%3E%20`{}^|"},  // the special-query set
      {"sc://h/?'\"<> `", "sc://h/?'%22%3C%3E%20`"},                  // the query set
      {"https://h/?\xC3\xBC", "https://h/?%C3%BC"},
      {"https://h/#a b\"<>`'{}^|#", "https://h/#a%20b%22%3C%3E%60'{}^|#"},
      {"https://h/p#frag ment", "https://h/p#frag%20ment"},
      {"https://h/?q=a b&x=\"", "https://h/?q=a%20b&x=%22"},
      {"https://h?q", "https://h/?q"},
      {"https://h/?", "https://h/?"},
      {"https://h#", "https://h/#"},
      {"https://h#f?g", "https://h/#f?g"},
  };
  expect_normalized(cases);
}

TEST(WhatwgUrl, FileUrls) {
  const Case cases[] = {
      {"FILE:///etc/passwd", "file:///etc/passwd"},
      {"file://localhost/etc", "file:///etc"},
      {"file://LOCALHOST/x", "file:///x"},
      {"file://example.com/x", "file://example.com/x"},
      {"file://0x7f.1/x", "file://127.0.0.1/x"},
      {"file:c:\\foo\\bar.html", "file:///c:/foo/bar.html"},
      {"file:///C|/x", "file:///C:/x"},
      {"file://C|/x", "file:///C:/x"},
      {"file:/C|/", "file:///C:/"},
      {"file:///C:/../..", "file:///C:/"},
      {"file:///x/C|/", "file:///x/C|/"},
      {"file://host/C:/x", "file://host/C:/x"},
      {"file:\\\\server\\share\\x", "file://server/share/x"},
      {"file:////x", "file:////x"},
      {"file:a/b", "file:///a/b"},
      {"file:", "file:///"},
      {"file:..", "file:///"},
      {"file:?q", "file:///?q"},
      {"file:#f", "file:///#f"},
      {"file://a b/", nullptr},
      {"file://localhost:80/", nullptr},
  };
  expect_normalized(cases);
}

TEST(WhatwgUrl, OtherSchemesHaveOpaqueHostsAndPaths) {
  const Case cases[] = {
      {"mailto:User@Example.COM", "mailto:User@Example.COM"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"sc:a b", "sc:a b"},
      {"sc:a ?q", "sc:a%20?q"},
      {"sc:a  #f", "sc:a %20#f"},
      {"sc:a\x01\xC3\xBC\"<>", "sc:a%01%C3%BC\"<>"},
      {"sc://u:p@H:1/p?q#f", "sc://u:p@H:1/p?q#f"},
      {"sc://h", "sc://h"},
      {"sc://", "sc://"},
      {"sc:///", "sc:///"},
      {"sc://ex%41mple/a%2e/", "sc://ex%41mple/a%2e/"},
      {"sc://\xC3\xB1/", "sc://%C3%B1/"},
      {"sc://\x1f!\"$&'()*+,-.;=_`{}~/", "sc://%1F!\"$&'()*+,-.;=_`{}~/"},
      {"sc://a%b/", "sc://a%b/"},
      {"sc://h/a\\b", "sc://h/a\\b"},
      {"sc:/a/../b", "sc:/b"},
      {"sc:/a/%2e%2e/b", "sc:/b"},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      {"sc:/..//x", "sc:/.//x"},
      {"sc://@h/", "sc://h/"},
      {"sc://h?q#f", "sc://h?q#f"},
      {"sc://:1/", nullptr},
      {"sc://a@/", nullptr},
      {"sc://a<b/", nullptr},
      {"sc://a^b/", nullptr},
      {"sc://h\\a/", nullptr},
      {"sc://[::1/", nullptr},
  };
  expect_normalized(cases);
}

TEST(WhatwgUrl, RefusalsCarryTheParsersMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.7:8080/foo.html", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/", "empty host"},
      {"https://example.com:65536/", "invalid port number"},
      {"https://example.com:8a/", "invalid port number"},
      {"https://256.0.0.1/test", "invalid IPv4 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"https://ex ample.com/", "invalid domain character"},
      {"https://a%2541/", "invalid domain character"},
      {"sc://a<b/", "invalid domain character"},
      {"http://xn--zz/", "invalid international domain name"},
      {"http://\xC2\xAD/", "invalid international domain name"},
  };
  for (const auto& [input, message] : cases) {
    const auto r = normalize_url(input);
    ASSERT_FALSE(r.has_value()) << input;
    EXPECT_EQ(r.error(), message) << input;
  }
}

}  // namespace
}  // namespace whatwg_url_test
}  // namespace telvo::platform::http
