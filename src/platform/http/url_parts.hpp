// The parts of an absolute URL that request rules look at, read with url_reader.
// Pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::platform::http {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // empty when the URL has none
  bool has_user = false;
  bool has_password = false;
  bool has_fragment = false;
  std::optional<std::uint32_t> port;  // written, or the scheme's default when it has one
};

// None when the text is not an absolute URL.
std::optional<UrlParts> parse_url_parts(std::string_view text);

// `reference` (absolute, or relative as a Location header may be) resolved against the absolute
// `base` (RFC 3986, 5.2.2, which the WHATWG URL Standard follows here: an empty reference is the
// base without its fragment), with spaces and bytes outside ASCII of a relative reference escaped;
// none when either cannot be read. The result is written as read_url writes it.
std::optional<std::string> resolve_url_reference(std::string_view base, std::string_view reference);

}  // namespace telvo::platform::http
