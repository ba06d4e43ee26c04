// The rules of the network probes, as pure functions: which URLs may be probed, how an answer
// is classified, which redirects each kind of probe follows, when a host's traffic counts as
// going through a proxy, how a regional endpoint's samples are summarised, and how a CDN trace
// answer names the region. Also the table of the outside services the probes talk to.
//
// Pure functions and plain values; any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/network_records.hpp"
#include "platform/environment.hpp"
#include "platform/net_reach.hpp"

namespace telvo::project_manager::network {

using orchestrator::NetworkRegion;
using orchestrator::NetworkTarget;
using orchestrator::ProbeStatus;
using orchestrator::WebsiteObservation;

inline constexpr std::size_t kTargetKinds = 5;

// The outside services of the probes. A target without a host is not probed ("probe_error");
// without a trace host the region stays unknown; an empty regional URL matches nothing.
struct ServiceEndpoints {
  struct Target {
    std::string host;                  // the endpoint's host; the path is fixed per kind
    std::vector<std::string> domains;  // where its redirects may lead
  };
  std::array<Target, kTargetKinds> targets;  // in NetworkTarget order
  std::string trace_host;                    // GET https://<host>/cdn-cgi/trace
  // The four regional reference endpoints (Tokyo, San Jose, Ashburn, Amsterdam), each a root
  // URL ending in "/", compared with input URLs exactly.
  std::array<std::string, 4> regional_urls;
};

// The services this build knows: the public hosts of the Steam store, the Steam community site,
// Steam's download network, the VRChat web site, the PICO web site and a CDN trace endpoint.
// The regional reference endpoints are not configured.
ServiceEndpoints default_service_endpoints();

// The fixed path of each target's endpoint.
std::string_view target_path(NetworkTarget target);
// "https://" + host + path; none when the target has no host.
std::optional<std::string> target_url(const ServiceEndpoints& endpoints, NetworkTarget target);

// The probe URL rule: at most 2048 bytes, no surrounding white space, an absolute https URL with
// a host, no user name, password or fragment, and the port 443 (written or by default).
bool is_probe_url(std::string_view text);

// 2xx "reachable", 3xx "redirected", any other "http_error".
ProbeStatus classify_http_status(long status);

// The website probe's redirect rule for a probe of `probed_url`.
bool follow_website_redirect(const ServiceEndpoints& endpoints, std::string_view probed_url,
                             std::string_view next_url, std::size_t urls_requested);
// A host equal to one of the target's domains or ending in "." and one of them (bytes).
bool host_allowed_for_target(const ServiceEndpoints& endpoints, NetworkTarget target, std::string_view host);
// The network check's redirect rule; `target` none is the trace client, which follows nothing.
bool follow_target_redirect(const ServiceEndpoints& endpoints, std::optional<NetworkTarget> target,
                            std::string_view next_url, std::size_t urls_requested);

// The host of a URL (lower case as the URL parser gives it); none without one.
std::optional<std::string> url_host(std::string_view url);

// Whether a proxy applies to the host: an https or all-proxy is set and the exclusion list
// (comma-separated; "*" excludes all; a leading "." of an entry is ignored; an entry matches the
// host itself or any host ending in "." and it) does not exclude it.
bool proxy_applies_to_host(const std::optional<std::string>& https_proxy, const std::optional<std::string>& all_proxy,
                           const std::optional<std::string>& no_proxy, std::string_view host);
// The same with HTTPS_PROXY/https_proxy, ALL_PROXY/all_proxy and NO_PROXY/no_proxy read from
// `env` (an upper-case name that is unset, empty or not UTF-8 gives way to the lower-case one).
bool proxy_applies_from_environment(const platform::EnvLookup& env, std::string_view host);
// An IPv4 address in 198.18.0.0/15, where transparent proxies map the names they intercept.
bool is_proxy_mapped_address(const platform::ResolvedAddress& address);

// Whether a Connection header value holds the token "close" (any case, comma-separated,
// blanks trimmed); a value with bytes other than tab and 32..126 is ignored.
bool connection_header_closes(std::string_view value);

// One regional reference endpoint's measurement.
struct RegionalSample {
  std::uint64_t ms = 0;
  std::size_t slot = 0;
};
struct ProbeEvent {
  ProbeStatus kind = ProbeStatus::probe_error;
  std::optional<std::uint16_t> http_status;
};
struct RegionalProbeState {
  std::string url;
  std::array<bool, 3> occupied{};  // the slot still has its client
  std::vector<RegionalSample> samples;
  std::vector<ProbeEvent> events;
  std::optional<std::chrono::steady_clock::time_point> last_success;
  std::size_t cursor = 0;
  std::optional<std::uint16_t> last_http_status;
  bool via_proxy = false;
};

// The failure rule: the event is kept, the slot emptied and its samples dropped.
void record_client_failure(RegionalProbeState& state, std::size_t slot, ProbeEvent event);

// The site summary; `elapsed_since_start` is the time since the measurement began.
WebsiteObservation summarize_regional_samples(const RegionalProbeState& state,
                                              std::chrono::milliseconds elapsed_since_start);

// The region of a CDN trace answer: the first line that begins "loc=" decides; exactly two
// capital letters after it give "china_mainland" for CN and "other" for any other pair.
NetworkRegion parse_trace_region(std::string_view text);

// Whole milliseconds of a duration, truncated; zero for a negative one.
std::uint64_t whole_ms(std::chrono::steady_clock::duration d);

}  // namespace telvo::project_manager::network
