// The URL reader against curl's URL functions (curl_url_set, curl_url_get), which it replaced and
// which the Linux client's libcurl still reads request URLs with: over a fixed corpus and generated
// texts both must answer alike (refusal, components, the URL written back, a resolved reference),
// except where the WHATWG URL Standard asks otherwise or curl's answer is a fault of curl's own.
// Each such kept difference is listed below with its reason, and recognised by what the two
// answers are; a difference no entry explains fails the test.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/url_host.hpp"
#include "platform/http/url_parts.hpp"
#include "platform/http/url_reader.hpp"
#include "support/url_samples.hpp"

namespace telvo::platform::http {
namespace {

using testing::printable;
using testing::UrlSampler;

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

CurlUrl new_curl_url() { return CurlUrl(curl_url(), &curl_url_cleanup); }

std::optional<std::string> curl_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out = text == nullptr ? "" : text;
  curl_free(text);
  return out;
}

// A URL as one of the two readers answers it, in the terms curl answers in.
struct Reading {
  bool ok = false;
  std::string url, scheme, host, zone, path;
  std::optional<std::string> user, password, port, query, fragment;

  bool operator==(const Reading&) const = default;
};

Reading curl_reading(CURLU* u) {
  Reading r;
  r.ok = true;
  r.url = curl_part(u, CURLUPART_URL).value_or("");
  r.scheme = curl_part(u, CURLUPART_SCHEME).value_or("");
  r.host = curl_part(u, CURLUPART_HOST).value_or("");
  r.zone = curl_part(u, CURLUPART_ZONEID).value_or("");
  r.path = curl_part(u, CURLUPART_PATH).value_or("");
  r.user = curl_part(u, CURLUPART_USER);
  r.password = curl_part(u, CURLUPART_PASSWORD);
  r.port = curl_part(u, CURLUPART_PORT);
  r.query = curl_part(u, CURLUPART_QUERY);
  r.fragment = curl_part(u, CURLUPART_FRAGMENT);
  return r;
}

Reading read_with_curl(const std::string& text) {
  auto u = new_curl_url();
  if (text.find('\0') != std::string::npos ||
      curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  return curl_reading(u.get());
}

Reading read_with_ours(const std::string& text) {
  const auto url = read_url(text);
  if (!url) return {};
  Reading r;
  r.ok = true;
  r.url = url->serialise();
  r.scheme = url->scheme;
  r.host = url->host;
  r.zone = url->zone;
  r.path = url->path;
  r.user = url->user;
  r.password = url->password;
  if (url->port) r.port = std::to_string(*url->port);
  r.query = url->query;
  r.fragment = url->fragment;
  return r;
}

std::optional<std::string> resolve_with_curl(const std::string& base, const std::string& reference) {
  auto u = new_curl_url();
  if (base.find('\0') != std::string::npos || reference.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return curl_part(u.get(), CURLUPART_URL);
}

// The kept differences, one line of reason each.
constexpr const char* kHostEscapesFirst =
    "a host's escapes are decoded before its numeric-address check (\"0x7%41\" is 0.0.0.122)";
constexpr const char* kIpv4Parser =
    "a host that ends in a number is read by the standard's IPv4 parser, as an address or as no host "
    "(curl reads \"1.2.3.256\" and \"0x\" as names)";
constexpr const char* kIpv6Written =
    "an IPv6 address is written as the standard serialises it, lower case and in hexadecimal pieces "
    "throughout (curl keeps \"FE80::1\" and \"::ffff:1.2.3.4\")";
constexpr const char* kForbiddenInHost =
    "a decoded host may not hold the standard's forbidden domain code points (%, | and DEL)";
constexpr const char* kEmptyQueryWritten = "an empty query keeps its \"?\" when the URL is written";
constexpr const char* kFileState =
    "a file URL's path starts with \"/\" and its query is written, as the standard's file state has it";
constexpr const char* kDriveAfterDots =
    "a drive letter that dot segments bring to the front of a file path is refused like one written there";
constexpr const char* kSchemeLetter = "a scheme starts with a letter";
constexpr const char* kEmptyReference = "an empty reference is the base without its fragment";
constexpr const char* kFragmentReference = "a fragment-only reference keeps the base's path and query";
constexpr const char* kBaseFragment = "the base's fragment takes no part in resolving (curl resolves against it)";
constexpr const char* kBaseReadsOtherwise = "the base reads as a kept reading difference says";
constexpr const char* kTargetReadsOtherwise = "curl's target reads as a kept reading difference says";
constexpr const char* kAbsoluteReference = "an absolute reference reads as a kept reading difference says";
constexpr const char* kEmptySegments = "empty path segments of a resolved path stay (curl folds \"//\" into \"/\")";
constexpr const char* kDotFolder =
    "a reference of dot segments (\"./\", \"../\") names a folder, its trailing slash kept (curl drops it)";
constexpr const char* kCurlWritesNil = "curl writes some file URLs whose path is the root as \"file://(nil)\"";
constexpr const char* kSpacesInNetworkPath =
    "a network-path reference (\"//h/a b\") has its spaces escaped like any relative one (curl refuses it)";
constexpr const char* kFileRootBase = "curl cannot resolve against a file URL whose folder is the root";
constexpr const char* kTargetAsRead =
    "the target is written as the reader writes the URL (curl leaves \"g#\", \":0443\" as they come)";

// Whether two readings agree once the named fields are set aside.
bool agree_except(const Reading& ours, Reading curl, std::initializer_list<std::string Reading::*> fields) {
  for (auto field : fields) curl.*field = ours.*field;
  return curl == ours;
}

// A URL text without the "?" of its empty query.
std::string without_empty_query(std::string url) {
  const auto q = url.find('?');
  if (q != std::string::npos && (q + 1 == url.size() || url[q + 1] == '#')) url.erase(q, 1);
  return url;
}

bool starts_with_letter(const std::string& text) {
  return !text.empty() && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
}

// Whether curl, given its own host as the URL's host, reads it as that host again (it does not for
// a host it decoded, whose numeric form it would have read).
bool curl_keeps_host(const Reading& curl) {
  return read_with_curl(curl.scheme + "://" + curl.host + "/").host == curl.host;
}

struct KeptReadingDifference {
  const char* reason;
  std::function<bool(const std::string& input, const Reading& ours, const Reading& curl)> explains;
};

const std::vector<KeptReadingDifference>& kept_reading_differences() {
  static const std::vector<KeptReadingDifference> kKept = {
      {kHostEscapesFirst,
       [](const std::string&, const Reading& ours, const Reading& curl) {
         if (!ours.ok || !curl.ok || ours.host == curl.host || curl_keeps_host(curl)) return false;
         const auto again = read_url(curl.scheme + "://" + curl.host + "/");
         return again && again->host == ours.host && agree_except(ours, curl, {&Reading::host, &Reading::url});
       }},
      {kIpv4Parser,
       [](const std::string&, const Reading& ours, const Reading& curl) {
         if (!curl.ok || curl.host.starts_with('[') || !curl_keeps_host(curl)) return false;
         const std::string name = percent_decode(curl.host);
         if (!ends_in_a_number(name)) return false;
         const auto address = parse_ipv4(name);
         if (!address) return !ours.ok;
         return ours.ok && ours.host == serialize_ipv4(*address) &&
                agree_except(ours, curl, {&Reading::host, &Reading::url});
       }},
      {kIpv6Written,
       [](const std::string&, const Reading& ours, const Reading& curl) {
         if (!ours.ok || !curl.ok || !curl.host.starts_with('[') || !curl.host.ends_with(']')) return false;
         const auto address = parse_ipv6(std::string_view(curl.host).substr(1, curl.host.size() - 2));
         return address && ours.host == "[" + serialize_ipv6(*address) + "]" &&
                agree_except(ours, curl, {&Reading::host, &Reading::url});
       }},
      {kForbiddenInHost,
       [](const std::string&, const Reading& ours, const Reading& curl) {
         return !ours.ok && curl.ok && curl.host.find_first_of(std::string_view("%|\x7f")) != std::string::npos;
       }},
      {kEmptyQueryWritten,
       [](const std::string&, const Reading& ours, const Reading& curl) {
         return ours.ok && ours.query == std::optional<std::string>("") && without_empty_query(ours.url) == curl.url &&
                agree_except(ours, curl, {&Reading::url});
       }},
      {kFileState,
       [](const std::string&, const Reading& ours, const Reading& curl) {
         return ours.ok && curl.ok && ours.scheme == "file" &&
                (ours.path == curl.path || ours.path == "/" + curl.path) &&
                agree_except(ours, curl, {&Reading::path, &Reading::url});
       }},
      {kDriveAfterDots,
       [](const std::string&, const Reading& ours, const Reading& curl) {
         const std::string_view path = std::string_view(curl.path).substr(curl.path.starts_with('/') ? 1 : 0);
         return !ours.ok && curl.ok && curl.scheme == "file" && path.size() >= 2 && (path[1] == ':' || path[1] == '|');
       }},
      {kSchemeLetter,
       [](const std::string& input, const Reading& ours, const Reading& curl) {
         return !ours.ok && curl.ok && !starts_with_letter(input);
       }},
      {kCurlWritesNil,
       [](const std::string&, const Reading& ours, const Reading& curl) {
         return ours.ok && ours.scheme == "file" && curl.url.starts_with("file://(nil)");
       }},
  };
  return kKept;
}

std::string describe(const Reading& r) {
  if (!r.ok) return "(refused)";
  return printable(r.url) + " host=" + printable(r.host) + " path=" + printable(r.path) +
         " query=" + (r.query ? printable(*r.query) : "(none)") + " port=" + r.port.value_or("(none)");
}

// Why the readers differ on `input`: none when they agree, "" when no kept difference explains it.
std::optional<std::string> classify_reading(const std::string& input) {
  const Reading ours = read_with_ours(input), curl = read_with_curl(input);
  if (ours == curl) return std::nullopt;
  for (const auto& kept : kept_reading_differences())
    if (kept.explains(input, ours, curl)) return std::string(kept.reason);
  return std::string();
}

std::optional<std::string> reading_difference(const std::string& input) {
  auto reason = classify_reading(input);
  if (reason && reason->empty())
    ADD_FAILURE() << printable(input) << "\n  ours: " << describe(read_with_ours(input))
                  << "\n  curl: " << describe(read_with_curl(input));
  return reason;
}

struct KeptResolutionDifference {
  const char* reason;
  std::function<bool(const std::string& base, const std::string& reference, const std::optional<std::string>& ours,
                     const std::optional<std::string>& curl)>
      explains;
};

std::optional<std::string> classify_resolution(const std::string& base, const std::string& reference);

std::string without_fragment(const std::string& url) { return url.substr(0, url.find('#')); }

// Whether `reference` starts with what curl takes for a scheme and the standard does not.
bool starts_with_non_scheme(const std::string& reference) {
  const auto colon = reference.find(':');
  return colon != std::string::npos && colon < reference.find_first_of("/?#") && !url_scheme(reference);
}

const std::vector<KeptResolutionDifference>& kept_resolution_differences() {
  static const std::vector<KeptResolutionDifference> kKept = {
      {kEmptyReference,
       [](const std::string& base, const std::string& reference, const std::optional<std::string>& ours,
          const std::optional<std::string>&) {
         const auto from = read_url(without_fragment(base));
         return reference.empty() && from && ours == from->serialise();
       }},
      {kFragmentReference,
       [](const std::string& base, const std::string& reference, const std::optional<std::string>& ours,
          const std::optional<std::string>&) {
         const auto from = read_url(without_fragment(base));
         return reference.starts_with('#') && from && ours && without_fragment(*ours) == from->serialise();
       }},
      {kBaseFragment,
       [](const std::string& base, const std::string& reference, const std::optional<std::string>& ours,
          const std::optional<std::string>&) {
         if (base.find('#') == std::string::npos) return false;
         const std::string bare = without_fragment(base);
         const auto reason = classify_resolution(bare, reference);
         return (!reason || !reason->empty()) && resolve_url_reference(bare, reference) == ours;
       }},
      {kBaseReadsOtherwise,
       [](const std::string& base, const std::string&, const std::optional<std::string>&,
          const std::optional<std::string>&) {
         const auto reason = classify_reading(base);
         return reason && !reason->empty();
       }},
      {kAbsoluteReference,
       [](const std::string&, const std::string& reference, const std::optional<std::string>& ours,
          const std::optional<std::string>&) {
         if (!url_scheme(reference)) return false;
         const auto reason = classify_reading(reference);
         const auto read = read_url(reference);
         return reason && !reason->empty() && ours == (read ? std::optional(read->serialise()) : std::nullopt);
       }},
      {kTargetReadsOtherwise,
       [](const std::string&, const std::string&, const std::optional<std::string>& ours,
          const std::optional<std::string>& curl) {
         const auto reason = curl ? classify_reading(*curl) : std::nullopt;
         return !ours && reason && !reason->empty();
       }},
      {kSpacesInNetworkPath,
       [](const std::string&, const std::string& reference, const std::optional<std::string>& ours,
          const std::optional<std::string>& curl) {
         return reference.starts_with("//") && reference.find(' ') != std::string::npos && ours && !curl;
       }},
      {kSchemeLetter,
       [](const std::string&, const std::string& reference, const std::optional<std::string>&,
          const std::optional<std::string>&) { return starts_with_non_scheme(reference); }},
      {kCurlWritesNil,
       [](const std::string&, const std::string&, const std::optional<std::string>& ours,
          const std::optional<std::string>& curl) {
         return ours && ours->starts_with("file:") && curl && curl->starts_with("file://(nil)");
       }},
      {kFileRootBase,
       [](const std::string& base, const std::string&, const std::optional<std::string>& ours,
          const std::optional<std::string>& curl) {
         const auto from = read_url(base);
         return ours && !curl && from && from->scheme == "file" && from->path.rfind('/') == 0;
       }},
  };
  return kKept;
}

// Whether the path of `reference` is made of "." and ".." segments alone.
bool only_dot_segments(const std::string& reference) {
  const std::string path = reference.substr(0, reference.find_first_of("?#"));
  if (path.empty()) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view segment = std::string_view(path).substr(start, end - start);
    if (segment != "." && segment != ".." && !(segment.empty() && end == path.size())) return false;
    start = end + 1;
  }
  return true;
}

// A kept difference in how a resolved URL is written: the change that sets it aside, made to
// both sides.
struct KeptWritingDifference {
  const char* reason;
  void (*set_aside)(const std::string& reference, UrlComponents& url);
};

const KeptWritingDifference kKeptWritingDifferences[] = {
    {kEmptyQueryWritten,
     [](const std::string&, UrlComponents& u) {
       if (u.query && u.query->empty()) u.query.reset();
     }},
    {kFileState,
     [](const std::string&, UrlComponents& u) {
       if (u.scheme == "file") u.query.reset();
     }},
    {kEmptySegments,
     [](const std::string&, UrlComponents& u) {
       std::string folded;
       for (char c : u.path)
         if (c != '/' || !folded.ends_with('/')) folded += c;
       u.path = folded;
     }},
    {kDotFolder,
     [](const std::string& reference, UrlComponents& u) {
       if (only_dot_segments(reference) && u.path.size() > 1 && u.path.ends_with('/')) u.path.pop_back();
     }},
};

// The kept writing differences that, set aside one after another, make curl's target, as the
// reader reads it (kTargetAsRead), ours; none when they do not.
std::optional<std::string> kept_writing_differences(const std::string& reference, const std::string& ours,
                                                    const std::string& curl) {
  auto x = read_url(ours), y = read_url(curl);
  if (!x || !y) return std::nullopt;
  std::string reasons = y->serialise() == curl ? "" : kTargetAsRead;
  for (const auto& kept : kKeptWritingDifferences) {
    if (*x == *y) break;
    const auto before_x = *x, before_y = *y;
    kept.set_aside(reference, *x);
    kept.set_aside(reference, *y);
    if (*x != before_x || *y != before_y) reasons += (reasons.empty() ? "" : "; ") + std::string(kept.reason);
  }
  if (*x != *y) return std::nullopt;
  return reasons;
}

// Why the resolutions differ: none when they agree, "" when no kept difference explains it.
std::optional<std::string> classify_resolution(const std::string& base, const std::string& reference) {
  const auto ours = resolve_url_reference(base, reference);
  const auto curl = resolve_with_curl(base, reference);
  if (ours == curl) return std::nullopt;
  for (const auto& kept : kept_resolution_differences())
    if (kept.explains(base, reference, ours, curl)) return std::string(kept.reason);
  if (ours && curl)
    if (auto reasons = kept_writing_differences(reference, *ours, *curl)) return reasons;
  return std::string();
}

std::optional<std::string> resolution_difference(const std::string& base, const std::string& reference) {
  auto reason = classify_resolution(base, reference);
  if (reason && reason->empty())
    ADD_FAILURE() << printable(base) << " + " << printable(reference)
                  << "\n  ours: " << printable(resolve_url_reference(base, reference).value_or("(none)"))
                  << "\n  curl: " << printable(resolve_with_curl(base, reference).value_or("(none)"));
  return reason;
}

// Inputs the reader was proved on, with the kept difference each one shows (nullptr: none).
struct FixedCase {
  const char* input;
  const char* kept;
};

const FixedCase kFixedReadings[] = {
    {"https://example.com", nullptr},
    {"HTTPS://Example.COM:8443/a/./b/../c?q#f", nullptr},
    {"https://u:p@h/", nullptr},
    {"https://u:@h", nullptr},
    {"https://:p@h", nullptr},
    {"https://@h/", nullptr},
    {"https://a@b@h/", nullptr},
    {"https:/h", nullptr},
    {"https:///h", nullptr},
    {"https:////h", nullptr},
    {"https:h", nullptr},
    {"https://", nullptr},
    {"https://h:", nullptr},
    {"https://h:0443", nullptr},
    {"https://h:65536", nullptr},
    {"https://h:x", nullptr},
    {"https://127.1", nullptr},
    {"https://0x7f.1", nullptr},
    {"https://0177.0.0.1", nullptr},
    {"https://16843009", nullptr},
    {"https://1.2.3.256", kIpv4Parser},
    {"https://0x/", kIpv4Parser},
    {"https://a.0x1/", kIpv4Parser},
    {"https://h%41", nullptr},
    {"https://h%2F", nullptr},
    {"https://h%00", nullptr},
    {"https://h_h", nullptr},
    {"https://exa$mple.com", nullptr},
    {"https://b\xC3\xBC"
     "cher.example/",
     nullptr},
    {"https://[::1]", nullptr},
    {"https://[0:0:0:0:0:0:0:1]:8443/", nullptr},
    {"https://[1:0:0:2:0:0:0:3]/", nullptr},
    {"https://[::ffff:1.2.3.4]/", kIpv6Written},
    {"https://[FE80::1%25eth0]/", kIpv6Written},
    {"https://[1::2::3]/", nullptr},
    {"https://[::1]x/", nullptr},
    {"https://h/a b", nullptr},
    {"https://h/\x7f", nullptr},
    {"https://h/%2e%2e/x", nullptr},
    {"https://h?q", nullptr},
    {"https://h/#", nullptr},
    {"file:///etc/passwd", nullptr},
    {"file://localhost/etc/passwd", nullptr},
    {"file://other/x", nullptr},
    {"file:///c:/x", nullptr},
    {"foo://h/x", nullptr},
    {"example.com/a", nullptr},
    // The faults this comparison did not catch on its own: curl shares them.
    {"https://%31%32%37.0.0.1/", nullptr},
    {"http://0x7%41/", kHostEscapesFirst},
    {"http://a%2541/", kForbiddenInHost},
    {"http://a%7F/", kForbiddenInHost},
    {"http://a|b/", kForbiddenInHost},
    {"https://h/?", kEmptyQueryWritten},
    {"file:65535//x", kFileState},
    {"file:///a?q", kFileState},
    {"file:./c:/x", kDriveAfterDots},
    {"1http://h/", kSchemeLetter},
};

TEST(UrlReaderAgainstCurl, FixedCorpusReadsAsCurlReadsItOrAsAKeptDifferenceSays) {
  for (const auto& c : kFixedReadings) {
    SCOPED_TRACE(printable(c.input));
    EXPECT_EQ(reading_difference(c.input).value_or("(none)"), c.kept ? c.kept : "(none)");
  }
}

TEST(UrlReaderAgainstCurl, FixedReferencesResolveAsCurlResolvesThemOrAsAKeptDifferenceSays) {
  const char* base = "https://u:p@h:8443/a/b/c?x";
  struct Case {
    const char* base;
    const char* reference;
    const char* kept;
  };
  const Case cases[] = {
      {base, "g", nullptr},
      {base, "../g", nullptr},
      {base, "/g", nullptr},
      {base, "//g/p?q#f", nullptr},
      {base, "?y", nullptr},
      {base, "g?y#s", nullptr},
      {base, "a b", nullptr},
      {base, "HTTPS://O.com:443/A/../B", nullptr},
      {base, "", kEmptyReference},
      {base, "#s", kFragmentReference},
      {base, ".//g", kEmptySegments},
      {base, "g?", kEmptyQueryWritten},
      {base, "./?y", kDotFolder},
      {base, "//0x7%41/", kTargetAsRead},
      {base, "file:65535//x", kAbsoluteReference},
      {"https://h/a/b#f", "?y", kBaseFragment},
      {"https://h%2541/a", "g", kBaseReadsOtherwise},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    EXPECT_EQ(resolution_difference(c.base, c.reference).value_or("(none)"), c.kept ? c.kept : "(none)");
  }
}

TEST(UrlReaderAgainstCurl, GeneratedUrlsReadAsCurlReadsThemOrAsAKeptDifferenceSays) {
  UrlSampler sampler(0xc0ffee01);
  std::map<std::string, int> kept;
  for (int i = 0; i < 4000; ++i)
    if (auto reason = reading_difference(sampler.absolute())) ++kept[*reason];
  for (const auto& [reason, count] : kept)
    if (!reason.empty()) std::printf("kept difference, %d cases: %s\n", count, reason.c_str());
}

TEST(UrlReaderAgainstCurl, GeneratedReferencesResolveAsCurlResolvesThemOrAsAKeptDifferenceSays) {
  UrlSampler sampler(0xc0ffee02);
  std::map<std::string, int> kept;
  for (int i = 0; i < 4000; ++i) {
    const std::string base = sampler.absolute();
    if (auto reason = resolution_difference(base, sampler.reference())) ++kept[*reason];
  }
  for (const auto& [reason, count] : kept)
    if (!reason.empty()) std::printf("kept difference, %d cases: %s\n", count, reason.c_str());
}

}  // namespace
}  // namespace telvo::platform::http
