#include "project_manager/network/probe_rules.hpp"

#include <algorithm>
#include <set>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "core/encoding.hpp"
#include "core/json_text_reader.hpp"
#include "core/unicode_text.hpp"
#include "platform/http/url_parts.hpp"

namespace telvo::project_manager::network {
namespace {

constexpr std::size_t kMaxProbeUrl = 2048;

std::string_view trim_ascii_blanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return core::ascii_lower(c); };
    return lower(x) == lower(y);
  });
}

// A variable's value when it is set, UTF-8 and not empty.
std::optional<std::string> usable(const platform::EnvLookup& env, platform::EnvName name) {
  auto value = env(name);
  if (!value || value->empty() || !core::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> first_usable(const platform::EnvLookup& env, platform::EnvName upper,
                                        platform::EnvName lower) {
  if (auto v = usable(env, upper)) return v;
  return usable(env, lower);
}

bool host_matches_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

ServiceEndpoints default_service_endpoints() {
  ServiceEndpoints e;
  e.targets[static_cast<std::size_t>(NetworkTarget::steam_store)] = {"store.steampowered.com", {"steampowered.com"}};
  e.targets[static_cast<std::size_t>(NetworkTarget::steam_community)] = {"steamcommunity.com", {"steamcommunity.com"}};
  e.targets[static_cast<std::size_t>(NetworkTarget::steam_download)] = {"cdn.cloudflare.steamstatic.com",
                                                                        {"steamstatic.com", "steamcontent.com"}};
  e.targets[static_cast<std::size_t>(NetworkTarget::vrchat_web)] = {"vrchat.com", {"vrchat.com"}};
  e.targets[static_cast<std::size_t>(NetworkTarget::pico_connect)] = {"www.picoxr.com", {"picoxr.com"}};
  e.trace_host = "www.cloudflare.com";
  return e;
}

std::string_view target_path(NetworkTarget target) {
  switch (target) {
    case NetworkTarget::steam_store: return "/join/";
    case NetworkTarget::steam_community: return "/";
    case NetworkTarget::steam_download: return "/client/installer/SteamSetup.exe";
    case NetworkTarget::vrchat_web: return "/home";
    case NetworkTarget::pico_connect: return "/global/software/pico-connect";
  }
  return "/";
}

std::optional<std::string> target_url(const ServiceEndpoints& endpoints, NetworkTarget target) {
  const auto& host = endpoints.targets[static_cast<std::size_t>(target)].host;
  if (host.empty()) return std::nullopt;
  return "https://" + host + std::string(target_path(target));
}

bool is_probe_url(std::string_view text) {
  if (text.size() > kMaxProbeUrl) return false;
  if (core::trim_unicode_white_space(text).size() != text.size()) return false;
  auto parts = platform::http::parse_url_parts(text);
  if (!parts) return false;
  if (parts->scheme != "https" || parts->host.empty()) return false;
  if (parts->has_user || parts->has_password || parts->has_fragment) return false;
  return parts->port == 443u;
}

ProbeStatus classify_http_status(long status) {
  if (status >= 200 && status <= 299) return ProbeStatus::reachable;
  if (status >= 300 && status <= 399) return ProbeStatus::redirected;
  return ProbeStatus::http_error;
}

bool follow_website_redirect(const ServiceEndpoints& endpoints, std::string_view probed_url,
                             std::string_view next_url, std::size_t urls_requested) {
  for (const auto& regional : endpoints.regional_urls)
    if (!regional.empty() && regional == probed_url) return false;
  if (urls_requested > 3) return false;
  return is_probe_url(next_url);
}

bool host_allowed_for_target(const ServiceEndpoints& endpoints, NetworkTarget target, std::string_view host) {
  for (const auto& domain : endpoints.targets[static_cast<std::size_t>(target)].domains)
    if (!domain.empty() && host_matches_domain(host, domain)) return true;
  return false;
}

bool follow_target_redirect(const ServiceEndpoints& endpoints, std::optional<NetworkTarget> target,
                            std::string_view next_url, std::size_t urls_requested) {
  if (urls_requested > 3 || !target) return false;
  auto parts = platform::http::parse_url_parts(next_url);
  if (!parts || parts->scheme != "https" || parts->has_user || parts->has_password) return false;
  if (parts->port != 443u || parts->host.empty()) return false;
  return host_allowed_for_target(endpoints, *target, parts->host);
}

std::optional<std::string> url_host(std::string_view url) {
  auto parts = platform::http::parse_url_parts(url);
  if (!parts || parts->host.empty()) return std::nullopt;
  return parts->host;
}

bool proxy_applies_to_host(const std::optional<std::string>& https_proxy, const std::optional<std::string>& all_proxy,
                           const std::optional<std::string>& no_proxy, std::string_view host) {
  if (!https_proxy && !all_proxy) return false;
  if (!no_proxy) return true;
  std::string_view list = *no_proxy;
  while (true) {
    auto comma = list.find(',');
    std::string_view entry = trim_ascii_blanks(list.substr(0, comma));
    if (!entry.empty()) {
      if (entry == "*") return false;
      if (entry.front() == '.') entry.remove_prefix(1);
      if (host_matches_domain(host, entry)) return false;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return true;
}

bool proxy_applies_from_environment(const platform::EnvLookup& env, std::string_view host) {
  return proxy_applies_to_host(first_usable(env, "HTTPS_PROXY", "https_proxy"),
                               first_usable(env, "ALL_PROXY", "all_proxy"),
                               first_usable(env, "NO_PROXY", "no_proxy"), host);
}

bool is_proxy_mapped_address(const platform::ResolvedAddress& address) {
  return !address.ipv6 && address.bytes[0] == 198 && (address.bytes[1] == 18 || address.bytes[1] == 19);
}

bool connection_header_closes(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  while (true) {
    auto comma = value.find(',');
    if (ascii_iequals(trim_ascii_blanks(value.substr(0, comma)), "close")) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

void record_client_failure(RegionalProbeState& state, std::size_t slot, ProbeEvent event) {
  state.events.push_back(event);
  if (slot >= state.occupied.size()) return;
  state.occupied[slot] = false;
  std::erase_if(state.samples, [slot](const RegionalSample& s) { return s.slot == slot; });
}

WebsiteObservation summarize_regional_samples(const RegionalProbeState& state,
                                              std::chrono::milliseconds elapsed_since_start) {
  WebsiteObservation out;
  out.url = state.url;
  const std::uint64_t elapsed = elapsed_since_start.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed_since_start.count());
  std::vector<std::uint64_t> sorted;
  std::set<std::size_t> slots;
  for (const auto& s : state.samples) {
    sorted.push_back(s.ms);
    slots.insert(s.slot);
  }
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  if (n >= 5 && slots.size() >= 2) {
    const std::uint16_t status = state.last_http_status.value_or(404);
    out.status = classify_http_status(status);
    out.http_status = status;
    out.elapsed_ms = sorted.front();
    orchestrator::RegionalMeasurement m;
    m.median_ms = sorted[(n - 1) / 2];
    m.p90_ms = sorted[(9 * n + 9) / 10 - 1];  // ceil(0.9 n) - 1
    m.samples = static_cast<std::uint32_t>(n);
    m.connections = static_cast<std::uint32_t>(slots.size());
    m.via_proxy = state.via_proxy;
    out.regional = m;
    return out;
  }
  auto has = [&](ProbeStatus kind) {
    return std::any_of(state.events.begin(), state.events.end(), [&](const ProbeEvent& e) { return e.kind == kind; });
  };
  out.elapsed_ms = elapsed;
  if (has(ProbeStatus::timeout)) {
    out.status = ProbeStatus::timeout;
  } else if (has(ProbeStatus::connection_failed)) {
    out.status = ProbeStatus::connection_failed;
  } else if (auto it = std::find_if(state.events.begin(), state.events.end(),
                                    [](const ProbeEvent& e) {
                                      return e.kind == ProbeStatus::http_error || e.kind == ProbeStatus::redirected;
                                    });
             it != state.events.end()) {
    out.status = it->kind;
    out.http_status = it->http_status;
  } else if (!state.events.empty()) {
    out.status = ProbeStatus::probe_error;
    out.elapsed_ms = 0;
  } else {
    out.status = ProbeStatus::timeout;
  }
  return out;
}

NetworkRegion parse_trace_region(std::string_view text) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || !line.starts_with("loc=")) continue;
    auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (line.size() != 6 || !capital(line[4]) || !capital(line[5])) return NetworkRegion::unknown;
    return line.substr(4) == "CN" ? NetworkRegion::china_mainland : NetworkRegion::other;
  }
  return NetworkRegion::unknown;
}

std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace telvo::project_manager::network
