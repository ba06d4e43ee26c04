#include <curl/curl.h>

#include <memory>

#include "platform/http/url_canonical.hpp"

namespace telvo::platform::http {
namespace {

std::string get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* s = nullptr;
  std::string out;
  if (curl_url_get(u, part, &s, flags) == CURLUE_OK && s != nullptr) out = s;
  curl_free(s);
  return out;
}

}  // namespace

Result<CanonicalUrlParts, std::string> canonical_url_parts(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return unexpected(std::string("out of memory"));
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(u, &curl_url_cleanup);
  if (CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return unexpected(std::string(curl_url_strerror(rc)));
  return CanonicalUrlParts{get_part(u, CURLUPART_USER), get_part(u, CURLUPART_PASSWORD), get_part(u, CURLUPART_HOST),
                           get_part(u, CURLUPART_PORT), get_part(u, CURLUPART_PATH), get_part(u, CURLUPART_QUERY)};
}

}  // namespace telvo::platform::http
