// The small list builders of the play-setup catalogue and the scenario methods: catalogue
// entries from the rows of the platform, device and connection tables (the tables themselves
// are the play-setup catalogue's), the connection routes a device offers on a platform, one
// observation per required component, ordered id lists, and the merge of a deployment activity
// into an event's parameters.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "orchestrator/deployment_params.hpp"
#include "orchestrator/deployment_records.hpp"

namespace telvo::orchestrator {

struct PlayPlatformRow {
  PlayPlatformId id = PlayPlatformId::vrchat;
  std::string_view name;
};

struct PlayDeviceRow {
  PlayDeviceId id = PlayDeviceId::pc;
  std::string_view name;  // may be empty: the front end names it
  std::vector<PlayConnectionId> connections;
  std::optional<std::string_view> store;  // "pico", "meta", "viveport"
  bool other = false;
};

struct PlayConnectionRow {
  PlayConnectionId id = PlayConnectionId::standalone;
  std::string_view name;
  std::optional<std::string_view> component;  // the detected software the route needs
  std::string_view url;
};

// {id, name}.
void collect_play_platform_entries(const std::vector<PlayPlatformRow>& rows, json::Array& out);
// {id, name, connections, store (only with one), other (true, only when set)}.
void collect_play_device_entries(const std::vector<PlayDeviceRow>& rows, json::Array& out);
// {id, name, component or null, url}.
void collect_play_connection_entries(const std::vector<PlayConnectionRow>& rows, json::Array& out);

// The device's routes in table order, without "standalone" unless the platform is "vrchat".
std::vector<PlayConnectionId> collect_offered_connection_routes(const std::vector<PlayConnectionId>& device_routes,
                                                                PlayPlatformId platform);

// One observation per required id, in order: the first reported one for it, else one with
// presence "detection_failed".
std::vector<DeploymentObservation> collect_required_software_observations(
    const std::vector<std::string>& required, const std::vector<DeploymentObservation>& reported);

// An ordered set of component ids as a list (ascending byte order, each once).
// The software checks of a scenario and the requirements of a play setup.
std::vector<std::string> collect_play_software_checks(const std::set<std::string>& ids);
std::vector<std::string> collect_play_setup_items(const std::set<std::string>& ids);

// Each member of `activity` into `params`: a key it has keeps its place and takes the new value,
// a new key goes to the end.
void merge_activity_params(json::Object& params, const json::Object& activity);

}  // namespace telvo::orchestrator
