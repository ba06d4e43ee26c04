// The URL reader under url_parts, the HTTP client's reading of request URLs and Location headers
// (whatwg_url serialises by the URL Standard on its own): an absolute URL split by RFC 3986 into
// its components, with the leniencies and checks HTTP clients apply (one to three slashes after
// the scheme, a colon without a port, an IPv6 literal's zone, hosts with delimiters refused). The
// host is read by the host reader both URL readers share (platform/http/url_host.hpp), as the
// WHATWG host parser reads one: percent escapes decoded first, then the decoded name checked, a
// name that ends in a number read as an IPv4 address, and addresses written as the Standard
// writes them; the name's letters are kept as written. A URL written back by `serialise` reads as
// the same components. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace telvo::platform::http {

enum class UrlError {
  malformed,
  bad_scheme,
  bad_slashes,
  bad_file_url,
  no_host,
  bad_hostname,
  bad_ipv6,
  bad_port,
  bad_user,
  bad_password,
  bad_path,
  bad_query,
  bad_fragment,
};

std::string_view url_error_text(UrlError error);

struct UrlComponents {
  std::string scheme;                   // lower case
  std::optional<std::string> user;      // present when the URL has an "@" before its host
  std::optional<std::string> password;  // present when the user information has a ":"
  std::string host;                     // percent escapes decoded; IPv6 in brackets; empty for file URLs
  std::string zone;                     // an IPv6 literal's zone, without its "%25"
  std::optional<std::uint32_t> port;    // as written
  std::string path;                     // dot segments removed; "/" when the URL has none
  std::optional<std::string> query;     // "?" alone gives an empty query
  std::optional<std::string> fragment;  // "#" alone gives none

  // The URL written back; an empty query keeps its "?".
  std::string serialise() const;
  // Scheme, user information, host and port: the serialised URL before its path.
  std::string origin() const;

  friend bool operator==(const UrlComponents&, const UrlComponents&) = default;
};

Result<UrlComponents, UrlError> read_url(std::string_view text);

// The scheme of `text` when it starts with one ("scheme:"), lower-cased.
std::optional<std::string> url_scheme(std::string_view text);

// "." and ".." segments removed from a path (RFC 3986, 5.2.4).
std::string remove_dot_segments(std::string_view path);

}  // namespace telvo::platform::http
