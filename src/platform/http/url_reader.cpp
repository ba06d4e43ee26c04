#include "platform/http/url_reader.hpp"

#include <array>
#include <cstdio>

#include "core/ascii.hpp"

namespace telvo::platform::http {
namespace {

constexpr std::size_t kMaxUrl = 8'000'000;

using core::hex_value;
using core::is_alpha;
using core::is_digit;

// Control bytes and spaces are refused anywhere in a URL.
bool has_junk(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

// A drive letter as a file URL may start its path with ("c:", "c|", then a slash or the end).
bool starts_with_drive(std::string_view s) {
  return s.size() >= 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|') &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\');
}

// One number of a numeric IPv4 host: decimal, octal with a leading 0, or hex with 0x.
std::optional<std::uint32_t> ipv4_number(std::string_view s) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    const int d = hex_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (n > 0xffffffffu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// A host of one to four numbers ("16843009", "0x7f.1", "0177.1.1.1") as a dotted quad; the last
// number fills the bytes the others leave.
std::optional<std::string> normalize_ipv4(std::string_view host) {
  std::array<std::uint32_t, 4> parts{};
  std::size_t n = 0;
  while (true) {
    if (host.empty() || !is_digit(host.front())) return std::nullopt;
    const auto dot = host.find('.');
    auto value = ipv4_number(host.substr(0, dot));
    if (!value) return std::nullopt;
    parts[n] = *value;
    if (dot == std::string_view::npos) break;
    if (n == 3) return std::nullopt;
    ++n;
    host.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (parts[i] > 0xff) return std::nullopt;
  const std::uint32_t last_limit = n == 0 ? 0xffffffffu : (0xffffffffu >> (8 * n));
  if (parts[n] > last_limit) return std::nullopt;
  std::uint32_t address = parts[n];
  for (std::size_t i = 0; i < n; ++i) address |= parts[i] << (24 - 8 * i);
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// A dotted quad of exactly four decimal numbers without leading zeros, as an IPv6 tail.
bool read_ipv4_tail(std::string_view s, std::array<std::uint8_t, 4>& out) {
  std::size_t octets = 0;
  bool digit_seen = false;
  unsigned value = 0;
  for (char c : s) {
    if (is_digit(c)) {
      if (digit_seen && value == 0) return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return false;
      if (!digit_seen) {
        if (++octets > 4) return false;
        digit_seen = true;
      }
      out[octets - 1] = static_cast<std::uint8_t>(value);
    } else if (c == '.' && digit_seen) {
      if (octets == 4) return false;
      digit_seen = false;
      value = 0;
    } else {
      return false;
    }
  }
  return octets == 4 && digit_seen;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// RFC 4291's text forms: eight groups, one "::", an IPv4 tail.
std::optional<Ipv6> read_ipv6(std::string_view s) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t at = 0;
  std::optional<std::size_t> gap;
  std::size_t i = 0;
  if (s.empty()) return std::nullopt;
  if (s[0] == ':') {
    if (s.size() < 2 || s[1] != ':') return std::nullopt;
    i = 1;
  }
  std::size_t token = i;
  unsigned value = 0;
  int digits = 0;
  while (i < s.size()) {
    const char c = s[i++];
    if (const int d = hex_value(c); d >= 0) {
      if (digits == 4) return std::nullopt;
      value = value << 4 | static_cast<unsigned>(d);
      ++digits;
      continue;
    }
    if (c == ':') {
      token = i;
      if (digits == 0) {
        if (gap) return std::nullopt;
        gap = at;
        continue;
      }
      if (i == s.size() || at + 2 > bytes.size()) return std::nullopt;
      bytes[at++] = static_cast<std::uint8_t>(value >> 8);
      bytes[at++] = static_cast<std::uint8_t>(value);
      digits = 0;
      value = 0;
      continue;
    }
    std::array<std::uint8_t, 4> tail{};
    if (c == '.' && at + 4 <= bytes.size() && read_ipv4_tail(s.substr(token), tail)) {
      for (auto b : tail) bytes[at++] = b;
      digits = 0;
      break;
    }
    return std::nullopt;
  }
  if (digits > 0) {
    if (at + 2 > bytes.size()) return std::nullopt;
    bytes[at++] = static_cast<std::uint8_t>(value >> 8);
    bytes[at++] = static_cast<std::uint8_t>(value);
  }
  if (gap) {
    if (at == bytes.size()) return std::nullopt;
    const std::size_t moved = at - *gap;
    for (std::size_t k = 0; k < moved; ++k) bytes[bytes.size() - 1 - k] = bytes[at - 1 - k];
    for (std::size_t k = *gap; k < bytes.size() - moved; ++k) bytes[k] = 0;
    at = bytes.size();
  }
  if (at != bytes.size()) return std::nullopt;
  Ipv6 out{};
  for (std::size_t k = 0; k < 8; ++k) out[k] = static_cast<std::uint16_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]);
  return out;
}

// The short text form: the longest run of two or more zero groups (the first of equal runs) as
// "::", lower-case hex, IPv4-mapped and -compatible addresses with a dotted tail.
std::string write_ipv6(const Ipv6& w) {
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (w[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && w[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (best >= 0 && i >= best && i < best + best_len) {
      if (i == best) out += ':';
      continue;
    }
    if (i != 0) out += ':';
    if (i == 6 && best == 0 && (best_len == 6 || (best_len == 5 && w[5] == 0xffff))) {
      out += std::to_string(w[6] >> 8) + "." + std::to_string(w[6] & 0xff) + "." + std::to_string(w[7] >> 8) + "." +
             std::to_string(w[7] & 0xff);
      return out;
    }
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(w[static_cast<std::size_t>(i)]));
    out += buf;
  }
  if (best >= 0 && best + best_len == 8) out += ':';
  return out;
}

bool is_ipv6_char(char c) { return hex_value(c) >= 0 || c == ':' || c == '.'; }

// "[address]" or "[address%25zone]": the address written short when that is shorter.
Result<void, UrlError> check_ipv6_host(UrlComponents& u) {
  std::string& host = u.host;
  if (host.size() < 4 || host.back() != ']') return unexpected(UrlError::bad_ipv6);
  std::string inner = host.substr(1, host.size() - 2);
  std::size_t len = 0;
  while (len < inner.size() && is_ipv6_char(inner[len])) ++len;
  if (len != inner.size()) {
    if (inner[len] != '%') return unexpected(UrlError::bad_ipv6);
    std::string_view zone = std::string_view(inner).substr(len + 1);
    if (zone.substr(0, 2) == "25" && zone.size() > 2) zone.remove_prefix(2);
    if (zone.empty() || zone.size() > 15) return unexpected(UrlError::bad_ipv6);
    u.zone = std::string(zone);
    inner.resize(len);
  }
  auto address = read_ipv6(inner);
  if (!address) return unexpected(UrlError::bad_ipv6);
  const std::string shorter = write_ipv6(*address);
  host = "[" + (shorter.size() < inner.size() ? shorter : inner) + "]";
  return {};
}

// The characters a registered name may not hold once its escapes are decoded: the controls,
// space and delimiters HTTP clients refuse, and the standard's forbidden domain code points ("%",
// "|", DEL among them), so that a decoded host never reads as another host when written again.
bool is_forbidden_in_host(unsigned char c) {
  return c < 0x20 || c == 0x7f ||
         std::string_view(" /:#?!@{}[]\\$'\"^`*<>=;,+&()%|").find(static_cast<char>(c)) != std::string_view::npos;
}

// A registered name or numeric address: escapes decoded first, then checked, then a numeric IPv4
// form written as a dotted quad, in the order of the WHATWG host parser.
Result<void, UrlError> check_host(UrlComponents& u) {
  if (has_junk(u.host)) return unexpected(UrlError::bad_hostname);
  if (u.host.empty()) return unexpected(UrlError::no_host);
  if (u.host.front() == '[') return check_ipv6_host(u);
  TELVO_TRY(std::string name, decode_host_name(u.host));
  if (auto quad = normalize_ipv4(name)) name = std::move(*quad);
  u.host = std::move(name);
  return {};
}

// The port after the host (or after an IPv6 literal's "]"); a colon with nothing after it is
// the scheme's default port.
Result<void, UrlError> split_port(UrlComponents& u) {
  std::string& host = u.host;
  std::size_t colon = std::string::npos;
  if (host.front() == '[') {
    const auto end = host.find(']');
    if (end == std::string::npos) return unexpected(UrlError::bad_ipv6);
    if (end + 1 < host.size()) {
      if (host[end + 1] != ':') return unexpected(UrlError::bad_port);
      colon = end + 1;
    }
  } else {
    colon = host.find(':');
  }
  if (colon == std::string::npos) return {};
  const std::string port = host.substr(colon + 1);
  host.resize(colon);
  if (port.empty()) return {};
  if (!is_digit(port[0])) return unexpected(UrlError::bad_port);
  std::uint32_t n = 0;
  for (char c : port) {
    if (!is_digit(c)) return unexpected(UrlError::bad_port);
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 0xffff) return unexpected(UrlError::bad_port);
  }
  u.port = n;
  return {};
}

// "user[:password]@" before the host: the first "@" ends it, the first ":" splits it.
Result<void, UrlError> split_login(UrlComponents& u) {
  const auto at = u.host.find('@');
  if (at == std::string::npos) return {};
  const std::string login = u.host.substr(0, at);
  const auto colon = login.find(':');
  u.user = login.substr(0, colon);
  if (has_junk(*u.user)) return unexpected(UrlError::bad_user);
  if (colon != std::string::npos) u.password = login.substr(colon + 1);
  if (u.password && has_junk(*u.password)) return unexpected(UrlError::bad_password);
  u.host.erase(0, at + 1);
  return {};
}

// Splits "path?query#fragment" into `u`.
Result<void, UrlError> split_path(std::string_view rest, UrlComponents& u) {
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    if (hash + 1 < rest.size()) u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (u.fragment && has_junk(*u.fragment)) return unexpected(UrlError::bad_fragment);
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (u.query && has_junk(*u.query)) return unexpected(UrlError::bad_query);
  if (has_junk(rest)) return unexpected(UrlError::bad_path);
  u.path = remove_dot_segments(rest);
  if (u.path.empty()) u.path = "/";
  return {};
}

bool starts_with_slashed_drive(std::string_view path) {
  return path.size() > 1 && path[0] == '/' && starts_with_drive(path.substr(1));
}

// "file:" URLs: no host but "localhost" or "127.0.0.1", no drive letters. As the WHATWG file
// state reads them, a path without a leading slash ("file:a/b") still names "/a/b", so that the
// URL written back ("file:///a/b") reads as the same one.
Result<UrlComponents, UrlError> read_file_url(std::string_view text) {
  if (text.size() <= 6) return unexpected(UrlError::bad_file_url);
  std::string_view path = text.substr(5);
  if (path.substr(0, 2) == "//") {
    path.remove_prefix(2);
    if (!path.empty() && path[0] != '/' && !starts_with_drive(path)) {
      const std::string prefix = core::ascii_lower(path.substr(0, 10));
      if (prefix != "localhost/" && prefix != "127.0.0.1/") return unexpected(UrlError::bad_file_url);
      path.remove_prefix(9);
    } else if (path.empty()) {
      return unexpected(UrlError::bad_file_url);
    }
  }
  if (starts_with_slashed_drive(path) || starts_with_drive(path)) return unexpected(UrlError::bad_file_url);
  UrlComponents u;
  u.scheme = "file";
  const std::string rooted = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  TELVO_TRY_VOID(split_path(rooted, u));
  // Dot segments can bring a drive letter to the front ("file:./c:/x").
  if (starts_with_slashed_drive(u.path)) return unexpected(UrlError::bad_file_url);
  return u;
}

}  // namespace

std::string_view url_error_text(UrlError error) {
  switch (error) {
    case UrlError::malformed: return "Malformed input to a URL function";
    case UrlError::bad_scheme: return "Bad scheme";
    case UrlError::bad_slashes: return "Unsupported number of slashes following scheme";
    case UrlError::bad_file_url: return "Bad file:// URL";
    case UrlError::no_host: return "No host part in the URL";
    case UrlError::bad_hostname: return "Bad hostname";
    case UrlError::bad_ipv6: return "Bad IPv6 address";
    case UrlError::bad_port: return "Port number was not a decimal number between 0 and 65535";
    case UrlError::bad_user: return "Bad user";
    case UrlError::bad_password: return "Bad password";
    case UrlError::bad_path: return "Bad path";
    case UrlError::bad_query: return "Bad query";
    case UrlError::bad_fragment: return "Bad fragment";
  }
  return "Malformed input to a URL function";
}

std::optional<std::string> url_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, colon))
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return core::ascii_lower(text.substr(0, colon));
}

std::string remove_dot_segments(std::string_view in) {
  std::string out;
  auto drop_last_segment = [&out] {
    const auto slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      drop_last_segment();
    } else if (in == "/..") {
      in = "/";
      drop_last_segment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const auto next = in.find('/', 1);
      out += in.substr(0, next);
      in = next == std::string_view::npos ? std::string_view() : in.substr(next);
    }
  }
  return out;
}

Result<UrlComponents, UrlError> read_url(std::string_view text) {
  if (text.size() > kMaxUrl || text.find('\0') != std::string_view::npos) return unexpected(UrlError::malformed);
  const auto scheme = url_scheme(text);
  if (!scheme) return unexpected(UrlError::bad_scheme);
  if (*scheme == "file") return read_file_url(text);
  std::string_view rest = text.substr(scheme->size() + 1);
  std::size_t slashes = 0;
  while (slashes < rest.size() && slashes < 4 && rest[slashes] == '/') ++slashes;
  if (slashes < 1 || slashes > 3) return unexpected(UrlError::bad_slashes);
  rest.remove_prefix(slashes);
  const auto host_end = std::min(rest.find_first_of("/?#"), rest.size());
  if (host_end == 0) return unexpected(UrlError::no_host);
  UrlComponents u;
  u.scheme = *scheme;
  u.host = std::string(rest.substr(0, host_end));
  TELVO_TRY_VOID(split_path(rest.substr(host_end), u));
  TELVO_TRY_VOID(split_login(u));
  TELVO_TRY_VOID(split_port(u));
  TELVO_TRY_VOID(check_host(u));
  return u;
}

std::string UrlComponents::origin() const {
  std::string out = scheme + "://";
  if (user || password) out += user.value_or("") + (password ? ":" + *password : "") + "@";
  if (!host.empty() && host.front() == '[' && !zone.empty()) {
    out += host.substr(0, host.size() - 1) + "%25" + zone + "]";
  } else {
    out += host;
  }
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string UrlComponents::serialise() const {
  std::string out = scheme == "file" ? "file://" : origin();
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<void, UrlError> check_host_name(std::string_view name) {
  if (name.empty()) return unexpected(UrlError::no_host);
  for (unsigned char c : name)
    if (is_forbidden_in_host(c)) return unexpected(UrlError::bad_hostname);
  return {};
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Result<std::string, UrlError> decode_host_name(std::string_view raw) {
  std::string name = percent_decode(raw);
  TELVO_TRY_VOID(check_host_name(name));
  return name;
}

}  // namespace telvo::platform::http
