// URL normalisation as the WHATWG URL Standard parses an absolute URL (its basic URL parser
// without a base URL) and serialises the record it gives. Every scheme is read: the special
// schemes (http, https, ws, wss, ftp) with their hosts (percent escapes decoded, domain to ASCII by
// UTS #46 through ICU, the IPv4 and IPv6 parsers, forbidden code points refused), default ports
// dropped, "." and ".." segments (also written "%2e") resolved and the percent-encode sets of each
// component applied; file URLs with their empty or "localhost" host and drive-letter quirks; other
// schemes with opaque hosts and paths. Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace telvo::platform::http {

// The serialised URL, or the parser's message: "relative URL without a base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain
// character" or "invalid international domain name".
Result<std::string, std::string> normalize_url(std::string_view input);

}  // namespace telvo::platform::http
