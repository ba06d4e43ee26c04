#include "project_manager/network/network_probe.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/ascii.hpp"
#include "core/encoding.hpp"

namespace telvo::project_manager::network {
namespace {

namespace http = platform::http;

constexpr std::size_t kMaxWebsites = 12;
constexpr std::size_t kSlots = 3;
constexpr int kSamplingRounds = 9;
constexpr const char* kWebsiteAgent = "TELVO-Website-Test/0.1";
constexpr const char* kNetworkCheckAgent = "TELVO-Network-Check/0.1";
constexpr const char* kRegionalAgent = "TELVO-Regional-Reference/0.1";

std::optional<std::uint16_t> status_of(long status) {
  if (status < 0 || status > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(status);
}

// The status of a finished website or target request.
ProbeStatus status_of_answer(const ProbeHttpAnswer& answer) {
  switch (answer.failure) {
    case ProbeFailure::none: return classify_http_status(answer.status);
    case ProbeFailure::timeout: return ProbeStatus::timeout;
    case ProbeFailure::no_client: return ProbeStatus::probe_error;
    case ProbeFailure::transport:
    case ProbeFailure::too_large: return ProbeStatus::connection_failed;
  }
  return ProbeStatus::connection_failed;
}

// The sample rules: none for a sample, else the failure's event.
std::optional<ProbeEvent> judge_measurement(const ProbeHttpAnswer& answer) {
  switch (answer.failure) {
    case ProbeFailure::none: break;
    case ProbeFailure::timeout: return ProbeEvent{ProbeStatus::timeout, std::nullopt};
    default: return ProbeEvent{ProbeStatus::connection_failed, std::nullopt};
  }
  for (const auto& h : answer.headers) {
    if (h.name.size() == 10 &&
        std::equal(h.name.begin(), h.name.end(), "connection",
                   [](char a, char b) { return core::ascii_lower(a) == b; }) &&
        connection_header_closes(h.value))
      return ProbeEvent{ProbeStatus::probe_error, std::nullopt};
  }
  if ((answer.status >= 200 && answer.status <= 299) || answer.status == 404) return std::nullopt;
  return ProbeEvent{classify_http_status(answer.status), status_of(answer.status)};
}

ProbeHttpRequest base_request(std::string url, const char* agent, const ProbeTimings& timings) {
  ProbeHttpRequest r;
  r.url = std::move(url);
  r.user_agent = agent;
  r.connect_limit = timings.connect_limit;
  r.total_limit = timings.probe_limit;
  r.redirect = http::never_redirect();
  return r;
}

std::chrono::milliseconds as_ms(ProbeClock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

// Waits for one request; other completions (of abandoned requests) are dropped.
ProbeCompletion wait_for(ProbeTransport& transport, ProbeRequestId id) {
  for (;;) {
    for (auto& c : transport.wait(ProbeClock::time_point::max()))
      if (c.id == id) return std::move(c);
  }
}

}  // namespace

std::shared_mutex& probe_lock() {
  static std::shared_mutex lock;
  return lock;
}

std::vector<WebsiteOutcome> probe_websites_round(ProbeTransport& transport, const ServiceEndpoints& endpoints,
                                                 const std::vector<std::string>& urls,
                                                 const std::vector<bool>& left_out, const ProbeTimings& timings) {
  struct Probe {
    std::size_t index;
    ProbeClock::time_point start;
    bool retried;
  };
  auto request = [&](std::size_t index, http::HttpMethod method, std::chrono::milliseconds limit) {
    ProbeHttpRequest r = base_request(urls[index], kWebsiteAgent, timings);
    r.method = method;
    r.total_limit = limit;
    r.redirect = [regional = endpoints.regional_urls, probed = urls[index]](std::string_view next, std::size_t n) {
      ServiceEndpoints rules;
      rules.regional_urls = regional;
      return follow_website_redirect(rules, probed, next, n);
    };
    return r;
  };
  std::map<ProbeRequestId, Probe> active;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (i < left_out.size() && left_out[i]) continue;
    const auto start = transport.now();
    active[transport.start_http(request(i, http::HttpMethod::head, timings.probe_limit))] = Probe{i, start, false};
  }
  const auto deadline = transport.now() + timings.collect_limit;
  std::vector<WebsiteOutcome> outcomes;
  while (!active.empty()) {
    auto done = transport.wait(deadline);
    if (done.empty()) break;
    for (const auto& c : done) {
      auto it = active.find(c.id);
      if (it == active.end()) continue;
      const Probe probe = it->second;
      active.erase(it);
      const auto elapsed = transport.now() - probe.start;
      const ProbeHttpAnswer& a = c.http;
      WebsiteObservation o;
      o.url = urls[probe.index];
      if (a.failure == ProbeFailure::none && !probe.retried && (a.status == 405 || a.status == 501)) {
        const auto left = timings.probe_limit - as_ms(elapsed);
        if (left.count() > 0) {
          active[transport.start_http(request(probe.index, http::HttpMethod::get, left))] =
              Probe{probe.index, probe.start, true};
          continue;
        }
        o.status = ProbeStatus::timeout;
      } else {
        o.status = status_of_answer(a);
        if (a.failure == ProbeFailure::none) o.http_status = status_of(a.status);
      }
      o.elapsed_ms = o.status == ProbeStatus::probe_error ? 0 : whole_ms(elapsed);
      outcomes.push_back(WebsiteOutcome{probe.index, std::move(o)});
    }
  }
  for (const auto& [id, probe] : active) transport.cancel(id);
  return outcomes;
}

std::vector<WebsiteObservation> measure_regional_reference_latency(ProbeTransport& transport,
                                                                   const std::vector<std::string>& urls,
                                                                   ProbeClock::time_point deadline,
                                                                   const platform::EnvLookup& env,
                                                                   const ProbeTimings& timings) {
  const auto start = transport.now();
  const std::size_t n = urls.size();

  // Proxy stage.
  std::vector<bool> via_proxy(n, false);
  std::vector<std::string> hosts(n);
  std::map<ProbeRequestId, std::size_t> resolving;
  for (std::size_t i = 0; i < n; ++i) {
    auto host = url_host(urls[i]);
    if (!host) continue;
    hosts[i] = *host;
    resolving[transport.start_resolve(*host)] = i;
  }
  const auto proxy_deadline = std::min(deadline, transport.now() + timings.proxy_limit);
  while (!resolving.empty()) {
    auto done = transport.wait(proxy_deadline);
    if (done.empty()) break;
    for (const auto& c : done) {
      auto it = resolving.find(c.id);
      if (it == resolving.end()) continue;
      const std::size_t i = it->second;
      resolving.erase(it);
      bool mapped = false;
      if (c.addresses)
        mapped = std::any_of(c.addresses->begin(), c.addresses->end(), is_proxy_mapped_address);
      via_proxy[i] = mapped || proxy_applies_from_environment(env, hosts[i]);
    }
  }
  for (const auto& [id, i] : resolving) transport.cancel(id);

  // States and their connection slots.
  std::vector<RegionalProbeState> states(n);
  std::vector<std::array<ProbeSlotId, kSlots>> slot_ids(n);
  for (std::size_t i = 0; i < n; ++i) {
    states[i].url = urls[i];
    states[i].via_proxy = via_proxy[i];
    std::size_t built = 0;
    for (std::size_t k = 0; k < kSlots; ++k) {
      if (auto slot = transport.open_slot()) {
        slot_ids[i][built] = *slot;
        states[i].occupied[built] = true;
        ++built;
      } else {
        states[i].events.push_back(ProbeEvent{ProbeStatus::probe_error, std::nullopt});
      }
    }
  }
  auto measurement = [&](std::size_t i, std::size_t k) {
    ProbeHttpRequest r = base_request(urls[i], kRegionalAgent, timings);
    r.slot = slot_ids[i][k];
    return r;
  };

  // Warm-up.
  std::map<ProbeRequestId, std::pair<std::size_t, std::size_t>> warming;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < kSlots; ++k)
      if (states[i].occupied[k]) warming[transport.start_http(measurement(i, k))] = {i, k};
  while (!warming.empty()) {
    auto done = transport.wait(deadline);
    if (done.empty()) break;
    for (const auto& c : done) {
      auto it = warming.find(c.id);
      if (it == warming.end()) continue;
      const auto [i, k] = it->second;
      warming.erase(it);
      if (auto event = judge_measurement(c.http)) record_client_failure(states[i], k, *event);
    }
  }
  for (const auto& [id, slot] : warming) transport.cancel(id);

  // Sampling: one request at a time.
  bool over = false;
  for (int round = 0; round < kSamplingRounds && !over; ++round) {
    for (std::size_t i = 0; i < n && !over; ++i) {
      RegionalProbeState& s = states[i];
      if (transport.now() >= deadline) {
        over = true;
        break;
      }
      if (s.last_success && transport.now() < *s.last_success + timings.sample_spacing) {
        transport.sleep_until(*s.last_success + timings.sample_spacing);
        if (transport.now() >= deadline) {
          over = true;
          break;
        }
      }
      std::optional<std::size_t> chosen;
      for (std::size_t look = 0; look < kSlots && !chosen; ++look) {
        const std::size_t k = s.cursor;
        s.cursor = (s.cursor + 1) % kSlots;
        if (s.occupied[k]) chosen = k;
      }
      if (!chosen) continue;
      const auto sent = transport.now();
      ProbeCompletion c = wait_for(transport, transport.start_http(measurement(i, *chosen)));
      const auto handled = transport.now();
      if (auto event = judge_measurement(c.http)) {
        record_client_failure(s, *chosen, *event);
      } else {
        s.samples.push_back(RegionalSample{whole_ms(handled - sent), *chosen});
        s.last_http_status = status_of(c.http.status);
        s.last_success = handled;
      }
    }
  }

  std::vector<WebsiteObservation> out;
  const auto elapsed = as_ms(transport.now() - start);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(summarize_regional_samples(states[i], elapsed));
    for (std::size_t k = 0; k < kSlots; ++k)
      if (states[i].occupied[k]) transport.close_slot(slot_ids[i][k]);
  }
  return out;
}

NetworkEndpointCheck probe_network_targets_round(ProbeTransport& transport, const ServiceEndpoints& endpoints,
                                                 const std::vector<NetworkTarget>& targets, bool detect_region,
                                                 ProbeClock::time_point began, const ProbeTimings& timings) {
  struct Probe {
    NetworkTarget target;
    ProbeClock::time_point start;
  };
  std::map<ProbeRequestId, Probe> active;
  std::vector<NetworkObservation> collected;
  for (NetworkTarget target : targets) {
    auto url = target_url(endpoints, target);
    if (!url) {
      collected.push_back(NetworkObservation{target, ProbeStatus::probe_error, 0, std::nullopt});
      continue;
    }
    ProbeHttpRequest r = base_request(*url, kNetworkCheckAgent, timings);
    const auto& target_rules = endpoints.targets[static_cast<std::size_t>(target)];
    r.redirect = [target, target_rules](std::string_view next, std::size_t n) {
      ServiceEndpoints rules;
      rules.targets[static_cast<std::size_t>(target)] = target_rules;
      return follow_target_redirect(rules, target, next, n);
    };
    const auto start = transport.now();
    active[transport.start_http(std::move(r))] = Probe{target, start};
  }

  NetworkEndpointCheck check;
  std::optional<ProbeRequestId> trace;
  bool trace_answered = false;
  if (detect_region && !endpoints.trace_host.empty()) {
    ProbeHttpRequest r = base_request("https://" + endpoints.trace_host + "/cdn-cgi/trace", kNetworkCheckAgent, timings);
    r.method = http::HttpMethod::get;
    r.max_body = timings.trace_body_limit;
    trace = transport.start_http(std::move(r));
  }
  auto take_trace = [&](const ProbeCompletion& c) {
    trace_answered = true;
    const ProbeHttpAnswer& a = c.http;
    if (a.failure == ProbeFailure::none && a.status >= 200 && a.status <= 299)
      check.region = parse_trace_region(core::utf8_lossy(a.body));
  };

  const auto deadline = transport.now() + timings.collect_limit;
  while (!active.empty()) {
    auto done = transport.wait(deadline);
    if (done.empty()) break;
    for (const auto& c : done) {
      if (trace && c.id == *trace) {
        take_trace(c);
        continue;
      }
      auto it = active.find(c.id);
      if (it == active.end()) continue;
      const Probe probe = it->second;
      active.erase(it);
      NetworkObservation o{probe.target, status_of_answer(c.http), whole_ms(transport.now() - probe.start),
                           std::nullopt};
      if (c.http.failure == ProbeFailure::none) o.http_status = status_of(c.http.status);
      collected.push_back(o);
    }
  }
  for (const auto& [id, probe] : active) transport.cancel(id);

  const auto trace_deadline = began + timings.collect_limit;
  while (trace && !trace_answered) {
    auto done = transport.wait(trace_deadline);
    if (done.empty()) break;
    for (const auto& c : done)
      if (c.id == *trace) take_trace(c);
  }
  if (trace && !trace_answered) transport.cancel(*trace);

  const std::uint64_t since_start = whole_ms(transport.now() - began);
  for (NetworkTarget target : targets) {
    auto it = std::find_if(collected.begin(), collected.end(),
                           [&](const NetworkObservation& o) { return o.target == target; });
    check.results.push_back(it != collected.end()
                                ? *it
                                : NetworkObservation{target, ProbeStatus::timeout, since_start, std::nullopt});
  }
  return check;
}

SystemNetworkProbe::SystemNetworkProbe(ServiceEndpoints endpoints, ProbeTransportFactory transports,
                                       platform::EnvLookup env, ProbeTimings timings)
    : endpoints_(std::move(endpoints)), transports_(std::move(transports)), env_(std::move(env)), timings_(timings) {}

std::vector<WebsiteObservation> SystemNetworkProbe::test_websites(const std::vector<std::string>& urls) {
  auto refused = [&] {
    std::vector<WebsiteObservation> out;
    for (const auto& url : urls) out.push_back(WebsiteObservation{url, ProbeStatus::probe_error, 0, std::nullopt, std::nullopt});
    return out;
  };
  if (urls.empty() || urls.size() > kMaxWebsites || !std::all_of(urls.begin(), urls.end(), [](const std::string& u) {
        return is_probe_url(u);
      }))
    return refused();
  std::unique_ptr<ProbeTransport> transport = transports_ ? transports_() : nullptr;
  if (!transport) return refused();
  const auto start = transport->now();

  std::vector<std::optional<WebsiteObservation>> slots(urls.size());
  std::vector<bool> regional(urls.size(), false);
  std::vector<std::size_t> regional_order;
  for (const auto& endpoint : endpoints_.regional_urls) {
    if (endpoint.empty()) continue;
    auto it = std::find(urls.begin(), urls.end(), endpoint);
    if (it == urls.end()) continue;
    const auto index = static_cast<std::size_t>(it - urls.begin());
    if (regional[index]) continue;
    regional[index] = true;
    regional_order.push_back(index);
  }
  if (std::count(regional.begin(), regional.end(), false) > 0) {
    std::shared_lock lock(probe_lock());
    for (auto& outcome : probe_websites_round(*transport, endpoints_, urls, regional, timings_))
      slots[outcome.index] = std::move(outcome.observation);
  }
  if (!regional_order.empty()) {
    std::unique_lock lock(probe_lock());
    const auto now = transport->now();
    const auto used = now - start;
    const auto budget = used >= timings_.budget ? ProbeClock::duration::zero() : timings_.budget - used;
    std::vector<std::string> measured;
    for (std::size_t index : regional_order) measured.push_back(urls[index]);
    auto results = measure_regional_reference_latency(*transport, measured, now + budget, env_, timings_);
    for (std::size_t k = 0; k < regional_order.size() && k < results.size(); ++k)
      slots[regional_order[k]] = std::move(results[k]);
  }
  const std::uint64_t since_start = whole_ms(transport->now() - start);
  transport.reset();

  std::vector<WebsiteObservation> out;
  for (std::size_t i = 0; i < urls.size(); ++i)
    out.push_back(slots[i] ? std::move(*slots[i])
                           : WebsiteObservation{urls[i], ProbeStatus::timeout, since_start, std::nullopt, std::nullopt});
  return out;
}

NetworkEndpointCheck SystemNetworkProbe::check_network_endpoint(const std::vector<NetworkTarget>& targets,
                                                                bool detect_region) {
  const auto began_steady = ProbeClock::now();
  std::unique_ptr<ProbeTransport> transport = transports_ ? transports_() : nullptr;
  if (!transport) {
    NetworkEndpointCheck check;
    const std::uint64_t since = whole_ms(ProbeClock::now() - began_steady);
    for (NetworkTarget t : targets) check.results.push_back(NetworkObservation{t, ProbeStatus::probe_error, since, std::nullopt});
    return check;
  }
  const auto began = transport->now();
  return probe_network_targets_round(*transport, endpoints_, targets, detect_region, began, timings_);
}

}  // namespace telvo::project_manager::network
