#include "support/url_samples.hpp"

#include <string_view>

namespace telvo::testing {
namespace {

constexpr std::string_view kSchemes[] = {"https", "http", "HTTPS", "Http", "ftp", "wss", "file", "foo", "git+ssh",
                                         "1http"};
constexpr std::string_view kSlashes[] = {"://", "://", "://", ":", ":/", ":///", ":////", ":\\\\"};
constexpr std::string_view kUsers[] = {"", "", "", "", "u@", "u:p@", ":p@", "@", "u:@", "a@b@", "u%40:p%3A@",
                                       "\xC3\xBC:p@"};
constexpr std::string_view kHosts[] = {
    "example.com", "Example.COM", "h", "h%41", "ex%41mple.com", "EX%41MPLE.com", "0x7%41", "127.1", "0x7f.1",
    "0X7F.0.0.1", "0177.0.0.1", "16843009", "1.2.3.256", "1.2.3", "0x", "4294967296", "%31%32%37.0.0.1", "[::1]",
    "[0:0:0:0:0:0:0:1]", "[FE80::1%25eth0]", "[::ffff:1.2.3.4]", "[1:0:0:2:0:0:0:3]", "[1::2::3]", "[::1", "[v1.x]",
    "a%2541", "a%25", "a%7F", "a%7c", "a|b", "a%00b", "a%2Fb", "%5B::1%5D", "b%C3%BCcher.example",
    "b\xC3\xBC" "cher.example", "xn--bcher-kva.example", "a%FF", "h_h", "a$b", "a%20b", "a..b", "A.B.", "localhost",
    "%"};
constexpr std::string_view kPorts[] = {"", "", "", "", ":", ":0", ":443", ":8443", ":65535", ":65536", ":0443", ":x"};
constexpr std::string_view kPaths[] = {
    "", "", "/", "/a/b", "/a/b/", "/a/./b/../c", "/..", "/../x", "/a/..", "/./", "/%2e%2e/x", "/a%20b", "/a b",
    "/\xC3\xA9", "//x", "/a\\b", "/~x", "/{}|^", "/\"<>`", "/c:/x", "/./c:/x", "65535//x", "a/../b", "/x?"};
constexpr std::string_view kQueries[] = {"", "", "", "?", "?q", "?a=b&c=d", "?a b", "?'\"<>", "?/../x", "?\xC3\xA9"};
constexpr std::string_view kFragments[] = {"", "", "", "#", "#f", "#a b", "#a#b", "#/../x"};
constexpr std::string_view kReferences[] = {
    "", "g", "./g", "g/", "../g", "../../../../g", "/g", "//g", "//g/p?q#f", "?y", "#s", "g?y#s", "..", ".", "./",
    "g/../h", ".//g", "HTTPS://O.com:443/A/../B", "https:g", "\\g", "a b", "?a b", "\xC3\xA9", "//[::1]:1/x",
    "//h%41/x", "//0x7%41/", "file:65535//x", "file:///a?q", "//a%2541/", "g#"};
// Bytes a URL gives a meaning to, for mutations.
constexpr std::string_view kMeaningful = ":/?#@[]%\\.\t\n 0xAF|\x7f\xC3";

template <std::size_t N>
std::string_view pick(const std::string_view (&table)[N], std::uint64_t index) {
  return table[index % N];
}

}  // namespace

std::uint64_t UrlSampler::next() {
  // SplitMix64: the same sequence on every system and standard library.
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::string UrlSampler::mutated(std::string text) {
  const std::size_t at = text.empty() ? 0 : below(text.size() + 1);
  const char meaningful = kMeaningful[below(kMeaningful.size())];
  switch (below(3)) {
    case 0:
      if (at < text.size()) text.erase(at, 1);
      break;
    case 1:
      if (at < text.size()) text.insert(at, 1, text[at]);
      break;
    default:
      text.insert(at, 1, meaningful);
      break;
  }
  return text;
}

std::string UrlSampler::absolute() {
  std::string out;
  out += pick(kSchemes, one_in(2) ? below(2) : next());  // https or http half the time
  out += pick(kSlashes, next());
  std::string host(pick(kHosts, next()));
  if (one_in(8)) host = mutated(host);
  out += pick(kUsers, next());
  out += host;
  out += pick(kPorts, next());
  out += pick(kPaths, next());
  if (one_in(4)) out += pick(kPaths, next());
  out += pick(kQueries, next());
  out += pick(kFragments, next());
  if (one_in(6)) out = mutated(out);
  return out;
}

std::string UrlSampler::reference() {
  std::string out(pick(kReferences, next()));
  if (one_in(3)) out += pick(kQueries, next());
  if (one_in(3)) out += pick(kFragments, next());
  if (one_in(6)) out = mutated(out);
  return out;
}

std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace telvo::testing
