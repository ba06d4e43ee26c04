// The Windows build has no curl: the parts are read here, as the URL Standard's host, port and
// path states read them (IPv4 hosts in their numeric forms, dot segments with their escapes).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ascii.hpp"
#include "platform/http/url_canonical.hpp"

namespace telvo::platform::http {
namespace {

// One IPv4 part: decimal, "0x" hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return base == 10 ? std::nullopt : std::optional<std::uint64_t>(0);
  std::uint64_t n = 0;
  for (char c : s) {
    const char lower = core::ascii_lower(c);
    const int d = lower >= '0' && lower <= '9' ? lower - '0' : lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : 99;
    if (d >= base) return std::nullopt;
    n = n * base + d;
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return n;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const auto end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// A host whose last label is a number is an IPv4 address, written back in dotted decimal.
Result<std::string, std::string> read_host(std::string_view host) {
  if (host.front() == '[') {
    if (host.back() != ']' || host.find_first_not_of("0123456789abcdef:.", 1) != host.size() - 1)
      return unexpected(std::string("Bad IPv6 address"));
    return std::string(host);
  }
  for (unsigned char c : host)
    if (c <= 0x20 || c >= 0x7f || std::string_view("#%/:<>?@[\\]^|").find(char(c)) != std::string_view::npos)
      return unexpected(std::string("Bad hostname"));
  auto labels = split(host, '.');
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
  const std::string_view last = labels.back();
  const bool numeric = !last.empty() && (last.find_first_not_of("0123456789") == std::string_view::npos ||
                                         ((last.starts_with("0x") || last.starts_with("0X")) && ipv4_number(last)));
  if (!numeric) return std::string(host);
  if (labels.size() > 4) return unexpected(std::string("Bad hostname"));
  std::uint64_t address = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto n = ipv4_number(labels[i]);
    const bool last_part = i + 1 == labels.size();
    if (!n || (!last_part && *n > 255) || (last_part && *n >= (1ull << (8 * (5 - labels.size())))))
      return unexpected(std::string("Bad hostname"));
    address = last_part ? (address << (8 * (5 - labels.size()))) + *n : (address << 8) + *n;
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out += std::to_string((address >> shift) & 0xFF) + (shift > 0 ? "." : "");
  return out;
}

bool is_dot(std::string_view s) { return s == "." || core::ascii_lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  const std::string lower = core::ascii_lower(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  const auto segments = split(path.substr(1), '/');
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (is_double_dot(segments[i])) {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.push_back("");
    } else if (is_dot(segments[i])) {
      if (last) kept.push_back("");
    } else {
      kept.push_back(segments[i]);
    }
  }
  std::string out;
  for (auto s : kept) (out += '/') += s;
  return out.empty() ? "/" : out;
}

}  // namespace

Result<CanonicalUrlParts, std::string> canonical_url_parts(const std::string& url) {
  const auto sep = url.find("://");
  if (sep == std::string::npos) return unexpected(std::string("Bad scheme"));
  const std::string_view rest = std::string_view(url).substr(sep + 3);
  const auto auth_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view tail = auth_end == std::string_view::npos ? "" : rest.substr(auth_end);

  CanonicalUrlParts parts;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    parts.user = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) parts.password = std::string(userinfo.substr(colon + 1));
    authority = authority.substr(at + 1);
  }
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  std::string_view host = authority;
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view port = authority.substr(colon + 1);
    const auto digits = port.find_first_not_of('0');
    if (port.find_first_not_of("0123456789") != std::string_view::npos ||
        (digits != std::string_view::npos &&
         (port.size() - digits > 5 || std::stoul(std::string(port.substr(digits))) > 65535)))
      return unexpected(std::string("Port number was not a decimal number between 0 and 65535"));
    parts.port = std::string(port);
    host = authority.substr(0, colon);
  }
  if (host.empty()) return unexpected(std::string("No host part in the URL"));
  auto canonical_host = read_host(host);
  if (!canonical_host) return unexpected(canonical_host.error());
  parts.host = std::move(*canonical_host);

  const auto q = tail.find('?');
  if (q != std::string_view::npos) parts.query = std::string(tail.substr(q + 1));
  const std::string_view path = tail.substr(0, q);
  parts.path = remove_dot_segments(path.empty() ? "/" : path);
  return parts;
}

}  // namespace telvo::platform::http
