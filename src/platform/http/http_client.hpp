// HTTPS GET client: listings, cache refreshes, package downloads, catalog fan-out.
//
// Only https is fetched, redirects included (at most 10 hops); a request's own headers go only
// to the host of the URL it names and are dropped once a redirect leaves that host. Every request
// is bounded by its `HttpLimits`: connect time, total time, a stall rule (under N bytes per
// second for T seconds) and a body cap, and ends early when the calling thread's cancellation
// scope says so (transfer_cancellation.hpp). Certificates are checked against the system store;
// SSL_CERT_FILE and SSL_CERT_DIR replace its file and folder as OpenSSL defines them. The proxy
// variables (https_proxy, no_proxy, ...) are honoured.
//
// A client may be used by several threads at once; each call runs its transfers on the calling
// thread and returns when they have ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/environment.hpp"

namespace telvo::platform::http {

struct HttpLimits {
  std::chrono::milliseconds connect{20'000};
  std::chrono::milliseconds total{0};  // zero: no total limit
  std::chrono::seconds stall_time{60};
  long stall_bytes_per_second = 1;
  std::uint64_t max_body = 64ull << 20;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> if_none_match;
  HttpLimits limits;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // of the final response, in arrival order
  std::string body;                 // empty when the body went to a sink
  std::string url;                  // the URL that answered, after redirects

  // First header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Cancelled: the calling thread's TransferCancellationScope asked the transfer to stop.
enum class HttpErrorKind { Setup, Scheme, InvalidRequest, Timeout, TooLarge, Transfer, Sink, Cancelled };

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transfer;
  std::string message;
  const std::string& display() const { return message; }
};

// Receives body bytes of the final response; answering false aborts the transfer.
using BodySink = std::function<bool(std::string_view chunk)>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<HttpResponse, HttpError> get(const HttpRequest& request) = 0;
  // Streams the final response's body to `sink`; the body counts against the cap all the same.
  virtual Result<HttpResponse, HttpError> get_to(const HttpRequest& request, const BodySink& sink) = 0;
  // All requests at once; answers in request order.
  virtual std::vector<Result<HttpResponse, HttpError>> get_all(const std::vector<HttpRequest>& requests) = 0;
};

// The client over libcurl. Fails when curl's shared state cannot be set up.
Result<std::shared_ptr<HttpClient>, HttpError> make_curl_http_client(EnvLookup env = system_environment());

}  // namespace telvo::platform::http
