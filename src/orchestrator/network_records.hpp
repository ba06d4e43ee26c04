// Network check records: the intent of a check, its report with one observation per probed
// service, and the observations of tested website addresses.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace telvo::orchestrator {

enum class NetworkRoute : std::uint8_t { desktop_play, pico_pcvr };
TELVO_JSON_DECLARE_ENUM(NetworkRoute);

enum class RegionPreference : std::uint8_t { auto_detect, china_mainland, other };
TELVO_JSON_DECLARE_ENUM(RegionPreference);

// A detected or effective region; also the region of an editor download.
enum class NetworkRegion : std::uint8_t { china_mainland, other, unknown };
TELVO_JSON_DECLARE_ENUM(NetworkRegion);

enum class NetworkTarget : std::uint8_t { steam_store, steam_community, steam_download, vrchat_web, pico_connect };
TELVO_JSON_DECLARE_ENUM(NetworkTarget);

enum class ProbeStatus : std::uint8_t { reachable, http_error, redirected, timeout, connection_failed, probe_error };
TELVO_JSON_DECLARE_ENUM(ProbeStatus);

struct NetworkIntent {
  NetworkRoute route = NetworkRoute::desktop_play;
  RegionPreference region = RegionPreference::auto_detect;
  friend bool operator==(const NetworkIntent&, const NetworkIntent&) = default;
};
TELVO_JSON_DECLARE_RECORD(NetworkIntent);

// The parameters of "environment.checkNetwork" (read under the name "Params").
struct NetworkCheckParams {
  NetworkIntent intent;
  friend bool operator==(const NetworkCheckParams&, const NetworkCheckParams&) = default;
};
TELVO_JSON_DECLARE_RECORD(NetworkCheckParams);

// The parameters of "environment.testWebsites"; count and form of the addresses are the route's.
struct Websites {
  std::vector<std::string> urls;
  friend bool operator==(const Websites&, const Websites&) = default;
};
TELVO_JSON_DECLARE_RECORD(Websites);

struct NetworkObservation {
  NetworkTarget target = NetworkTarget::steam_store;
  ProbeStatus status = ProbeStatus::reachable;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::uint16_t> http_status;
  friend bool operator==(const NetworkObservation&, const NetworkObservation&) = default;
};
TELVO_JSON_DECLARE_RECORD(NetworkObservation);

struct NetworkReport {
  std::string schema_version = "0.1";
  NetworkIntent intent;
  NetworkRegion detected_region = NetworkRegion::unknown;
  NetworkRegion effective_region = NetworkRegion::unknown;
  std::string captured_at;
  std::uint64_t duration_ms = 0;
  std::vector<NetworkObservation> results;
  friend bool operator==(const NetworkReport&, const NetworkReport&) = default;
};
TELVO_JSON_DECLARE_RECORD(NetworkReport);

struct RegionalMeasurement {
  std::uint64_t median_ms = 0;
  std::uint64_t p90_ms = 0;
  std::uint32_t samples = 0;
  std::uint32_t connections = 0;
  bool via_proxy = false;
  friend bool operator==(const RegionalMeasurement&, const RegionalMeasurement&) = default;
};
TELVO_JSON_DECLARE_RECORD(RegionalMeasurement);

// `regional` is left out when absent; `httpStatus` is null.
struct WebsiteObservation {
  std::string url;
  ProbeStatus status = ProbeStatus::reachable;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::uint16_t> http_status;
  std::optional<RegionalMeasurement> regional;
  friend bool operator==(const WebsiteObservation&, const WebsiteObservation&) = default;
};
TELVO_JSON_DECLARE_RECORD(WebsiteObservation);

}  // namespace telvo::orchestrator
