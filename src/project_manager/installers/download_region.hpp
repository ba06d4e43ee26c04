// The download region of editor installs: one small request to a public CDN trace endpoint whose
// plain-text answer names the country of the requesting address, kept for ten minutes.
//
// A RegionCache is shared by every thread of the adapter; its lock is held during the probe, so
// two probes never overlap and callers arriving meanwhile receive the stored answer.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/time.hpp"
#include "orchestrator/network_records.hpp"
#include "platform/http/http_client.hpp"

namespace telvo::project_manager {

// One GET of `trace_url` (https://<trace host>/cdn-cgi/trace): no redirect, 4 s in all, a 2xx
// answer of at most 8,192 bytes of UTF-8 whose location line decides; "unknown" for anything
// else, and at once without a request when the URL is not configured (empty) or no client exists.
orchestrator::NetworkRegion probe_download_region(platform::http::HttpClient* client, const std::string& trace_url);

class RegionCache {
 public:
  RegionCache(std::shared_ptr<platform::http::HttpClient> client, std::string trace_url,
              std::shared_ptr<const core::Clock> clock)
      : client_(std::move(client)), trace_url_(std::move(trace_url)), clock_(std::move(clock)) {}

  // The stored region while at most 599 whole seconds old; otherwise a new probe, stored
  // whatever it answers.
  orchestrator::NetworkRegion detect_download_region();

 private:
  std::shared_ptr<platform::http::HttpClient> client_;
  std::string trace_url_;
  std::shared_ptr<const core::Clock> clock_;
  std::mutex mutex_;
  std::optional<std::pair<core::Clock::Monotonic, orchestrator::NetworkRegion>> stored_;
};

}  // namespace telvo::project_manager
