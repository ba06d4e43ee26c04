#include "platform/http/url_parts.hpp"

#include <curl/curl.h>

#include <charconv>

namespace telvo::platform::http {
namespace {

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string out = text == nullptr ? "" : text;
  curl_free(text);
  return out;
}

}  // namespace

std::optional<UrlParts> parse_url_parts(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<UrlParts> out;
  const std::string copy(text);
  if (curl_url_set(u, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    UrlParts parts;
    parts.scheme = part(u, CURLUPART_SCHEME).value_or("");
    parts.host = part(u, CURLUPART_HOST).value_or("");
    auto user = part(u, CURLUPART_USER);
    parts.has_user = user && !user->empty();
    parts.has_password = part(u, CURLUPART_PASSWORD).has_value();
    parts.has_fragment = part(u, CURLUPART_FRAGMENT).has_value();
    if (auto port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
      std::uint32_t n = 0;
      auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), n);
      if (ec == std::errc() && end == port->data() + port->size()) parts.port = n;
    }
    out = std::move(parts);
  }
  curl_url_cleanup(u);
  return out;
}

std::optional<std::string> resolve_url_reference(std::string_view base, std::string_view reference) {
  if (base.find('\0') != std::string_view::npos || reference.find('\0') != std::string_view::npos) return std::nullopt;
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  const std::string base_copy(base);
  const std::string reference_copy(reference);
  if (curl_url_set(u, CURLUPART_URL, base_copy.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, reference_copy.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    out = part(u, CURLUPART_URL);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace telvo::platform::http
