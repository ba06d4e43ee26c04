#include "project_manager/installers/download_region.hpp"

#include "core/utf8.hpp"
#include "project_manager/network/probe_rules.hpp"

namespace telvo::project_manager {

using orchestrator::NetworkRegion;

NetworkRegion probe_download_region(platform::http::HttpClient* client, const std::string& trace_url) {
  if (client == nullptr || trace_url.empty()) return NetworkRegion::unknown;
  platform::http::HttpRequest request;
  request.url = trace_url;
  request.redirect = platform::http::never_redirect();
  request.limits.connect = std::chrono::seconds(4);
  request.limits.total = std::chrono::seconds(4);
  request.limits.max_body = 8'192;
  auto response = client->get(request);
  if (!response.has_value() || response->status < 200 || response->status > 299) return NetworkRegion::unknown;
  if (!core::is_valid_utf8(response->body)) return NetworkRegion::unknown;
  return network::parse_trace_region(response->body);
}

NetworkRegion RegionCache::detect_download_region() {
  std::lock_guard lock(mutex_);
  const core::Clock::Monotonic now = clock_->monotonic_now();
  if (stored_ && now - stored_->first < std::chrono::seconds(600)) return stored_->second;
  const NetworkRegion region = probe_download_region(client_.get(), trace_url_);
  stored_ = std::make_pair(clock_->monotonic_now(), region);
  return region;
}

}  // namespace telvo::project_manager
