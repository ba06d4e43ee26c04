#include "project_manager/installers/executable_presence.hpp"

#include "core/file.hpp"
#include "core/utf16.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
using orchestrator::DeploymentObservation;
using orchestrator::DeploymentReason;
using orchestrator::DetectionPresence;
using orchestrator::EnvironmentCheckItemV1;

namespace {

bool regular_file_at(const fs::path& path) {
  auto status = core::file_status(path);
  return status.has_value() && status->type == core::EntryType::File;
}

}  // namespace

std::optional<std::string> located_path(const EnvironmentCheckItemV1& record) {
  if (!record.facts.is_object()) return std::nullopt;
  for (std::string_view key : {"exe", "path", "root"}) {
    const json::Value* value = record.facts.as_object().find(key);
    if (value == nullptr) continue;
    if (!value->is_string()) return std::nullopt;
    return value->as_string();
  }
  return std::nullopt;
}

std::optional<fs::path> component_program(std::string_view component, const std::string& located) {
  const fs::path base = core::path_from_utf8(located);
  if (component == "steam") {
    const fs::path windows = base / "steam.exe";
    const fs::path native = base / "steam.sh";
    return !regular_file_at(windows) && regular_file_at(native) ? native : windows;
  }
  if (component == "vrchat" || component == "unity_hub") return base;
  if (component == "steamvr") return base / "bin" / "win64" / "vrmonitor.exe";
  if (component == "pico_runtime") return base / "PICO Connect.exe";
  return std::nullopt;
}

bool executable_usable(std::string_view component, const std::string& located) {
  auto program = component_program(component, located);
  return program && regular_file_at(*program);
}

std::vector<DeploymentObservation> observations_from_play_software(std::vector<EnvironmentCheckItemV1> records) {
  std::vector<DeploymentObservation> observations;
  for (EnvironmentCheckItemV1& record : records) {
    DeploymentObservation observation;
    observation.component = std::move(record.check_id);
    const std::optional<std::string> located = located_path(record);
    switch (record.presence) {
      case DetectionPresence::detection_failed:
        observation.presence = DeploymentReason::detection_failed;
        break;
      case DetectionPresence::not_detected:
        observation.presence = DeploymentReason::missing;
        break;
      case DetectionPresence::detected:
        observation.presence = located && executable_usable(observation.component, *located)
                                   ? DeploymentReason::verified
                                   : DeploymentReason::unsuitable;
        break;
    }
    observation.location = located;
    observations.push_back(std::move(observation));
  }
  return observations;
}

}  // namespace telvo::project_manager
