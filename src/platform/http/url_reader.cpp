#include "platform/http/url_reader.hpp"

#include "core/ascii.hpp"
#include "platform/http/url_host.hpp"

namespace telvo::platform::http {
namespace {

constexpr std::size_t kMaxUrl = 8'000'000;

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

// The characters a registered name may not hold once its escapes are decoded: the controls,
// space and delimiters HTTP clients refuse, and the standard's forbidden domain code points ("%",
// "|", DEL among them), so that a decoded host never reads as another host when written again.
bool is_forbidden_in_host(unsigned char c) {
  return c < 0x20 || c == 0x7f ||
         std::string_view(" /:#?!@{}[]\\$'\"^`*<>=;,+&()%|").find(static_cast<char>(c)) != std::string_view::npos;
}

// A registered name, decoded: the host reader's domain for this reader, which keeps the name's
// letters as they are written.
Result<std::string, UrlError> read_host_name(std::string name) {
  if (name.empty()) return unexpected(UrlError::no_host);
  for (unsigned char c : name)
    if (is_forbidden_in_host(c)) return unexpected(UrlError::bad_hostname);
  return name;
}

// "[address]" or "[address%25zone]" (a zone as RFC 6874 writes it, or after a bare "%"): the zone
// kept apart, the address read by the host reader.
Result<std::string, UrlError> read_ipv6_host(std::string_view host, std::string& zone) {
  if (host.size() < 2 || host.back() != ']') return unexpected(UrlError::bad_ipv6);
  std::string_view address = host.substr(1, host.size() - 2);
  if (const auto percent = address.find('%'); percent != std::string_view::npos) {
    std::string_view written = address.substr(percent + 1);
    if (written.substr(0, 2) == "25" && written.size() > 2) written.remove_prefix(2);
    if (written.empty() || written.size() > 15) return unexpected(UrlError::bad_ipv6);
    zone = std::string(written);
    address = address.substr(0, percent);
  }
  return read_host("[" + std::string(address) + "]", read_host_name, UrlError::bad_ipv6, UrlError::bad_hostname);
}

// A registered name or numeric address, read by the host reader: escapes decoded first, then
// checked, then a name that ends in a number read as an IPv4 address.
Result<void, UrlError> check_host(UrlComponents& u) {
  if (has_junk(u.host)) return unexpected(UrlError::bad_hostname);
  if (u.host.empty()) return unexpected(UrlError::no_host);
  if (u.host.front() == '[') {
    TELVO_TRY(u.host, read_ipv6_host(u.host, u.zone));
    return {};
  }
  TELVO_TRY(u.host, read_host(u.host, read_host_name, UrlError::bad_ipv6, UrlError::bad_hostname));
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

}  // namespace telvo::platform::http
