// What both implementations of the client share.
#include "platform/http/http_client.hpp"

#include "core/ascii.hpp"
#include "platform/http/http_client_rules.hpp"
#include "platform/http/url_parts.hpp"

namespace telvo::platform::http {

HttpError scheme_error(const std::string& url) {
  return {HttpErrorKind::Scheme, "refusing to fetch \"" + url + "\": only https URLs are fetched"};
}

bool header_text_ok(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> redirect_target(std::string_view url, const std::vector<HttpHeader>& headers) {
  for (const auto& h : headers)
    if (core::ascii_iequals(h.name, "Location")) return resolve_url_reference(url, h.value);
  return std::nullopt;
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  std::uint64_t n = 0;
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

const char* method_name(HttpMethod method) { return method == HttpMethod::head ? "HEAD" : "GET"; }

std::optional<HttpError> check_request(const HttpRequest& req) {
  for (const auto& h : req.headers)
    if (h.name.empty() || h.name.find(':') != std::string::npos || !header_text_ok(h.name) ||
        !header_text_ok(h.value))
      return HttpError{HttpErrorKind::InvalidRequest, "invalid request header \"" + h.name + "\""};
  if (req.if_none_match && !header_text_ok(*req.if_none_match))
    return HttpError{HttpErrorKind::InvalidRequest, "invalid entity tag"};
  if (req.user_agent && !header_text_ok(*req.user_agent))
    return HttpError{HttpErrorKind::InvalidRequest, "invalid user agent"};
  return std::nullopt;
}

RedirectDecision never_redirect() {
  return [](std::string_view, std::size_t) { return false; };
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (core::ascii_iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

}  // namespace telvo::platform::http
