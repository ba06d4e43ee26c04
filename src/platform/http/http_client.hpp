// HTTPS client: listings, cache refreshes, package and installer downloads, catalog fan-out,
// network probes.
//
// Only https is fetched, redirects included; a request's own headers go only to the host of the
// URL it names and are dropped once a redirect leaves that host. A Location is resolved against
// the URL that answered by our own URL reader on every system (url_parts), so both clients follow
// the same URL. Redirects are followed up to 10 hops, or as the request's `RedirectDecision`
// decides for each one (given the next URL and how many URLs the chain has requested so far); a
// redirect it declines ends the request with the 3xx response itself, and `never_redirect()`
// follows none. Every request is bounded by its `HttpLimits`: connect time, total time, a stall
// rule (under N bytes per second for T seconds) and a body cap. GET and HEAD; the status,
// declared length and headers of the final response reach `on_head` before any body byte, and it
// may end the transfer there. A request also ends early when the calling thread's cancellation
// scope says so (transfer_cancellation.hpp). No request carries what an earlier answer set (no
// cookies), and none answers an authentication challenge by itself: a 401 is the final response.
//
// On Linux the client is libcurl's: certificates are checked against the system store, whose file
// and folder SSL_CERT_FILE and SSL_CERT_DIR replace as OpenSSL defines them, and the proxy
// variables (https_proxy, no_proxy, ...) are honoured. On Windows it is WinHTTP's: the Windows
// certificate store and the system's proxy settings.
//
// A client may be used by several threads at once; each call runs its transfers on the calling
// thread and returns when they have ended, or when another thread sets the request's cancel
// flag. An `HttpConnection` keeps one connection for request after request and is used by one
// thread at a time.
#pragma once

#include <atomic>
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

enum class HttpMethod : std::uint8_t { get, head };

// Decides one redirect: the absolute next URL and the number of URLs requested in the chain so
// far, the first one included. True follows it.
using RedirectDecision = std::function<bool(std::string_view next_url, std::size_t urls_requested)>;
RedirectDecision never_redirect();

// The final response before its body.
struct HttpResponseHead {
  long status = 0;
  std::optional<std::uint64_t> declared_length;  // Content-Length, when the server sent one
  const std::vector<HttpHeader>* headers = nullptr;
  std::string_view url;
};
// Answering false ends the transfer before the body; the request then succeeds without one.
using HeadSink = std::function<bool(const HttpResponseHead& head)>;

struct HttpRequest {
  std::string url;
  HttpMethod method = HttpMethod::get;
  std::vector<HttpHeader> headers;
  std::optional<std::string> if_none_match;
  std::optional<std::string> user_agent;  // absent: the client's own
  HttpLimits limits;
  RedirectDecision redirect;  // absent: follow up to 10 hops
  HeadSink on_head;
  const std::atomic<bool>* cancel = nullptr;  // set from another thread to abort (Cancelled)
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // of the final response, in arrival order
  std::string body;                 // empty when the body went to a sink or was not read
  std::string url;                  // the URL that answered, after redirects
  std::optional<std::uint64_t> declared_length;
  std::uint64_t new_connections = 0;  // connections opened for the whole chain

  // First header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Cancelled: the request's cancel flag or the calling thread's TransferCancellationScope asked
// the transfer to stop.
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

struct HttpClientOptions {
  // "host:port:connect-host:connect-port" entries: connections for that host and port go to the
  // other address while URLs, certificates and the rules on them keep the named ones (tests
  // point fixed https service addresses at a loopback server).
  std::vector<std::string> connect_to;
  // Tests of the Windows client, whose loopback server has no TLS: connections that go to the
  // loopback address carry https URLs' requests without TLS (every rule on URLs still holds).
  // Connections elsewhere keep TLS. The Linux client ignores it (its tests use a TLS server).
  bool plain_loopback = false;
};

// The client of the target system. Fails when its shared state cannot be set up.
Result<std::shared_ptr<HttpClient>, HttpError> make_http_client(EnvLookup env = system_environment(),
                                                                     HttpClientOptions options = {});

// One connection, reused from request to request while the server keeps it open (the client
// holds at most one). `new_connections` counts the connections it has opened so far.
class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  virtual Result<HttpResponse, HttpError> send(const HttpRequest& request) = 0;
  virtual std::uint64_t new_connections() const = 0;
};

Result<std::unique_ptr<HttpConnection>, HttpError> make_http_connection(EnvLookup env = system_environment(),
                                                                             HttpClientOptions options = {});

}  // namespace telvo::platform::http
