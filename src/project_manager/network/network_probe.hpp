// The network probes behind "environment.testWebsites" and "environment.checkNetwork".
//
// `test_websites` checks 1 to 12 https URLs: every URL but the four regional reference
// endpoints gets one website probe (HEAD, then GET on 405 or 501; 6 s per probe; outcomes
// collected for 8 s), and the regional endpoints get a latency measurement over up to three
// kept connections each (proxy check, warm-up, up to 9 sampling rounds 150 ms apart, all within
// 20 s of the call's start). Website rounds hold `probe_lock` shared, measurements exclusively,
// so latency is never measured while another call probes. `check_network_endpoint` probes
// service targets (HEAD, redirects only within the target's domains; 8 s) and, when asked, the
// region from a CDN trace (until 8 s after the call began). Neither call fails: every problem is
// a status of its entry.
//
// Each call blocks its caller and runs on a transport of its own (probe_transport.hpp); calls
// may run at once on different threads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "orchestrator/network_records.hpp"
#include "project_manager/network/probe_rules.hpp"
#include "project_manager/network/probe_transport.hpp"

namespace telvo::project_manager::network {

using orchestrator::NetworkObservation;

struct NetworkEndpointCheck {
  NetworkRegion region = NetworkRegion::unknown;
  std::vector<NetworkObservation> results;  // one per requested target, in request order
};

class NetworkProbe {
 public:
  virtual ~NetworkProbe() = default;
  virtual std::vector<WebsiteObservation> test_websites(const std::vector<std::string>& urls) = 0;
  virtual NetworkEndpointCheck check_network_endpoint(const std::vector<NetworkTarget>& targets,
                                                      bool detect_region) = 0;
};

// The process-wide lock between website rounds (shared) and latency measurements (exclusive).
std::shared_mutex& probe_lock();

// The time rules of the procedures; the calls use the defaults.
struct ProbeTimings {
  std::chrono::milliseconds probe_limit{6'000};     // one website or target probe, one request
  std::chrono::milliseconds connect_limit{4'000};
  std::chrono::milliseconds collect_limit{8'000};   // website and target outcomes, and the region
  std::chrono::milliseconds budget{20'000};         // a test_websites call's regional deadline
  std::chrono::milliseconds proxy_limit{2'000};
  std::chrono::milliseconds sample_spacing{150};
  std::uint64_t trace_body_limit = 8'192;
};

class SystemNetworkProbe final : public NetworkProbe {
 public:
  SystemNetworkProbe(ServiceEndpoints endpoints, ProbeTransportFactory transports,
                     platform::EnvLookup env = platform::system_environment(), ProbeTimings timings = {});

  std::vector<WebsiteObservation> test_websites(const std::vector<std::string>& urls) override;
  NetworkEndpointCheck check_network_endpoint(const std::vector<NetworkTarget>& targets, bool detect_region) override;

 private:
  ServiceEndpoints endpoints_;
  ProbeTransportFactory transports_;
  platform::EnvLookup env_;
  ProbeTimings timings_;
};

// The procedures, on a transport the caller holds.

struct WebsiteOutcome {
  std::size_t index = 0;
  WebsiteObservation observation;
};
// The outcomes that arrived within the collection limit, in arrival order.
std::vector<WebsiteOutcome> probe_websites_round(ProbeTransport& transport, const ServiceEndpoints& endpoints,
                                                 const std::vector<std::string>& urls,
                                                 const std::vector<bool>& left_out, const ProbeTimings& timings);

// One observation per URL, in the given order.
std::vector<WebsiteObservation> measure_regional_reference_latency(ProbeTransport& transport,
                                                                   const std::vector<std::string>& urls,
                                                                   ProbeClock::time_point deadline,
                                                                   const platform::EnvLookup& env,
                                                                   const ProbeTimings& timings);

NetworkEndpointCheck probe_network_targets_round(ProbeTransport& transport, const ServiceEndpoints& endpoints,
                                                 const std::vector<NetworkTarget>& targets, bool detect_region,
                                                 ProbeClock::time_point began, const ProbeTimings& timings);

}  // namespace telvo::project_manager::network
