// URL normalisation as the WHATWG URL Standard serialises a parsed absolute URL: scheme and host
// lower-cased (non-ASCII hosts through IDNA/UTS #46), default ports dropped, "." and ".."
// segments resolved, an empty path of a special scheme written "/", backslashes of special
// schemes read as slashes, tabs and newlines removed, and the standard's percent-encode sets
// applied. A host is percent-decoded first, then mapped by IDNA (lower-cased), then checked and
// read as a numeric address, as the standard's host parser does. Built over ICU and our own URL
// reader (url_reader), the same on every system. Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace telvo::platform::http {

// The serialised URL, or the parser's message.
Result<std::string, std::string> normalize_url(std::string_view input);

}  // namespace telvo::platform::http
