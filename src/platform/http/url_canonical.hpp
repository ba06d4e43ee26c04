// The last step of URL normalisation: the parts of an already rebuilt absolute URL
// ("scheme://[userinfo@]host[:port]path[?query]", host in ASCII, bytes percent-encoded) as the URL
// parser canonicalises them. curl's URL API on Linux; the Windows build, which has no curl, reads
// them itself. Internal to normalize_url.
#pragma once

#include <string>

#include "core/result.hpp"

namespace telvo::platform::http {

struct CanonicalUrlParts {
  std::string user;
  std::string password;
  std::string host;
  std::string port;   // as written, empty when none
  std::string path;   // dot segments resolved
  std::string query;  // without its '?'
};

// The parts, or the parser's message when the URL is refused.
Result<CanonicalUrlParts, std::string> canonical_url_parts(const std::string& url);

}  // namespace telvo::platform::http
