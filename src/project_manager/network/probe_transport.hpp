// What the network probes run on: requests started now and collected as they complete, a
// monotonic clock, and connection slots that keep one connection each. One transport serves one
// probe call and is dropped after it; dropping it abandons whatever is still running.
//
// The probe procedures are written against this interface so that their time rules can be
// checked on a virtual clock; `HttpProbeTransport` is the real one (one thread per request in
// flight, over the platform HTTPS client). A transport is used by one thread, the caller's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/http/http_client.hpp"
#include "platform/net_reach.hpp"

namespace telvo::project_manager::network {

using ProbeClock = std::chrono::steady_clock;
using ProbeRequestId = std::uint64_t;
using ProbeSlotId = std::uint64_t;

struct ProbeHttpRequest {
  std::string url;
  platform::http::HttpMethod method = platform::http::HttpMethod::head;
  std::string user_agent;
  std::chrono::milliseconds connect_limit{4'000};
  std::chrono::milliseconds total_limit{6'000};
  platform::http::RedirectDecision redirect;  // must be set; never_redirect() for none
  std::uint64_t max_body = 0;                 // 0: the transfer ends at the response head
  std::optional<ProbeSlotId> slot;            // a connection slot, or a client of its own
};

enum class ProbeFailure : std::uint8_t {
  none,
  timeout,     // a limit of the request passed
  transport,   // failed without an answer for another reason
  no_client,   // no client could be built for it
  too_large,   // the body was longer than `max_body`
};

struct ProbeHttpAnswer {
  ProbeFailure failure = ProbeFailure::none;
  long status = 0;
  std::vector<platform::http::HttpHeader> headers;
  std::string body;
};

struct ProbeCompletion {
  ProbeRequestId id = 0;
  ProbeHttpAnswer http;                                         // of an HTTP request
  std::optional<std::vector<platform::ResolvedAddress>> addresses;  // of a resolution
};

class ProbeTransport {
 public:
  virtual ~ProbeTransport() = default;
  virtual ProbeClock::time_point now() = 0;
  virtual void sleep_until(ProbeClock::time_point when) = 0;
  // A connection slot; none when its client cannot be built.
  virtual std::optional<ProbeSlotId> open_slot() = 0;
  virtual void close_slot(ProbeSlotId slot) = 0;
  virtual ProbeRequestId start_http(ProbeHttpRequest request) = 0;
  // Resolves a host name for port 443.
  virtual ProbeRequestId start_resolve(std::string host) = 0;
  // Waits until at least one started request has completed, or until `deadline`, and returns
  // every completion there is (none when the deadline came first).
  virtual std::vector<ProbeCompletion> wait(ProbeClock::time_point deadline) = 0;
  // Abandons a request: its completion never arrives.
  virtual void cancel(ProbeRequestId id) = 0;
};

// Builds the transport of one probe call; none when that cannot be done.
using ProbeTransportFactory = std::function<std::unique_ptr<ProbeTransport>()>;

// The real transport. `options` reach every client (tests send the fixed service addresses to
// a loopback server with them).
ProbeTransportFactory http_probe_transport_factory(platform::EnvLookup env = platform::system_environment(),
                                                   platform::http::HttpClientOptions options = {});

}  // namespace telvo::project_manager::network
