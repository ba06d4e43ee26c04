// Until the WinHTTP client and a URL parser without curl are built for Windows, the Windows program
// links this stand-in: every HTTP client fails to start with a Setup error and no URL is read, so
// network work answers its usual "unavailable" errors instead of the program not linking. Goes
// when http_client_curl.cpp, url_parts.cpp and whatwg_url.cpp have their Windows forms.
#include "core/ascii.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/url_parts.hpp"
#include "platform/http/whatwg_url.hpp"

namespace telvo::platform::http {
namespace {

HttpError not_built() { return HttpError{HttpErrorKind::Setup, "the HTTPS client is not built for Windows yet"}; }

}  // namespace

RedirectDecision never_redirect() {
  return [](std::string_view, std::size_t) { return false; };
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (core::ascii_iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

Result<std::shared_ptr<HttpClient>, HttpError> make_curl_http_client(EnvLookup, HttpClientOptions) {
  return unexpected(not_built());
}

Result<std::unique_ptr<HttpConnection>, HttpError> make_curl_http_connection(EnvLookup, HttpClientOptions) {
  return unexpected(not_built());
}

std::optional<UrlParts> parse_url_parts(std::string_view) { return std::nullopt; }

std::optional<std::string> resolve_url_reference(std::string_view, std::string_view) { return std::nullopt; }

Result<std::string, std::string> normalize_url(std::string_view) {
  return unexpected(std::string("URLs are not read on Windows yet"));
}

}  // namespace telvo::platform::http
