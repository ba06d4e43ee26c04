#include "orchestrator/environment/play_setup_entries.hpp"

#include <algorithm>

#include "core/json_record.hpp"

namespace telvo::orchestrator {

void collect_play_platform_entries(const std::vector<PlayPlatformRow>& rows, json::Array& out) {
  for (const auto& row : rows) {
    json::Object entry;
    entry.insert("id", core::cant_fail(json::to_value(row.id), "a record of plain members always writes"));
    entry.insert("name", row.name);
    out.push_back(json::Value(std::move(entry)));
  }
}

void collect_play_device_entries(const std::vector<PlayDeviceRow>& rows, json::Array& out) {
  for (const auto& row : rows) {
    json::Object entry;
    entry.insert("id", core::cant_fail(json::to_value(row.id), "a record of plain members always writes"));
    entry.insert("name", row.name);
    json::Array connections;
    for (auto c : row.connections) connections.push_back(core::cant_fail(json::to_value(c), "a record of plain members always writes"));
    entry.insert("connections", json::Value(std::move(connections)));
    if (row.store) entry.insert("store", *row.store);
    if (row.other) entry.insert("other", true);
    out.push_back(json::Value(std::move(entry)));
  }
}

void collect_play_connection_entries(const std::vector<PlayConnectionRow>& rows, json::Array& out) {
  for (const auto& row : rows) {
    json::Object entry;
    entry.insert("id", core::cant_fail(json::to_value(row.id), "a record of plain members always writes"));
    entry.insert("name", row.name);
    entry.insert("component", row.component ? json::Value(*row.component) : json::Value(nullptr));
    entry.insert("url", row.url);
    out.push_back(json::Value(std::move(entry)));
  }
}

std::vector<PlayConnectionId> collect_offered_connection_routes(const std::vector<PlayConnectionId>& device_routes,
                                                                PlayPlatformId platform) {
  std::vector<PlayConnectionId> out;
  for (auto route : device_routes)
    if (route != PlayConnectionId::standalone || platform == PlayPlatformId::vrchat) out.push_back(route);
  return out;
}

std::vector<DeploymentObservation> collect_required_software_observations(
    const std::vector<std::string>& required, const std::vector<DeploymentObservation>& reported) {
  std::vector<DeploymentObservation> out;
  for (const auto& id : required) {
    auto it = std::find_if(reported.begin(), reported.end(),
                           [&](const DeploymentObservation& o) { return o.component == id; });
    out.push_back(it != reported.end()
                      ? *it
                      : DeploymentObservation{id, DeploymentReason::detection_failed, std::nullopt, std::nullopt});
  }
  return out;
}

std::vector<std::string> collect_play_software_checks(const std::set<std::string>& ids) { return {ids.begin(), ids.end()}; }
std::vector<std::string> collect_play_setup_items(const std::set<std::string>& ids) { return {ids.begin(), ids.end()}; }

void merge_activity_params(json::Object& params, const json::Object& activity) {
  for (const auto& [key, value] : activity) params.set(key, value);
}

}  // namespace telvo::orchestrator
