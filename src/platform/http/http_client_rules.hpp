// The request rules both implementations of the client keep alike. Internal to the client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_client.hpp"

namespace telvo::platform::http {

// Hops of one request beyond the first, at most.
constexpr int kMaxRedirects = 10;
// The User-Agent of a request that names none.
constexpr const char* kDefaultUserAgent = "telvo-kelm-provider";

HttpError scheme_error(const std::string& url);
bool header_text_ok(std::string_view s);
bool is_redirect(long status);
// Where a redirect leads: the first Location header among `headers` resolved against `url`, the
// URL that answered, by our own URL reader (an empty Location is `url` without its fragment), so
// that both clients follow the same URL. None without a Location, or when it cannot be read.
std::optional<std::string> redirect_target(std::string_view url, const std::vector<HttpHeader>& headers);
// A Content-Length value; none when it is not a plain decimal number.
std::optional<std::uint64_t> parse_length(std::string_view text);
const char* method_name(HttpMethod method);
// Checks the request's own headers; an error when one cannot be sent.
std::optional<HttpError> check_request(const HttpRequest& req);

}  // namespace telvo::platform::http
