#include "project_manager/installers/executable_presence.hpp"

#include <algorithm>

#include "core/file.hpp"
#include "core/utf16.hpp"
#include "project_manager/installers/component_programs.hpp"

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
  const auto table = component_program_table();
  const auto forms = std::find_if(table.begin(), table.end(),
                                  [&](const ComponentProgramForms& f) { return f.component == component; });
  if (forms == table.end()) return std::nullopt;
  const fs::path base = core::path_from_utf8(located);
  // The table's "/" becomes this system's separator ("bin\win64\vrmonitor.exe" on Windows).
  const auto below = [&base](std::string_view relative) {
    return relative.empty() ? base : base / core::path_from_utf8(relative).make_preferred();
  };
  const fs::path program = below(forms->program);
  if (!forms->native.empty() && !regular_file_at(program)) {
    const fs::path native = below(forms->native);
    if (regular_file_at(native)) return native;
  }
  return program;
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

std::vector<ComponentExecutable> collect_component_executables(std::span<const std::string_view> components,
                                                               const std::vector<EnvironmentCheckItemV1>& records) {
  std::vector<ComponentExecutable> answers;
  for (const std::string_view component : components) {
    ComponentExecutable answer;
    answer.component = std::string(component);
    answer.state = "unknown";
    const auto record = std::find_if(records.begin(), records.end(),
                                     [&](const EnvironmentCheckItemV1& r) { return r.check_id == component; });
    if (record != records.end()) {
      const std::optional<std::string> located = located_path(*record);
      const bool usable = located && executable_usable(component, *located);
      switch (record->presence) {
        case DetectionPresence::detected:
          answer.state = usable ? "verified" : "unusable";
          break;
        case DetectionPresence::not_detected:
          answer.state = "missing";
          break;
        case DetectionPresence::detection_failed:
          answer.state = "unknown";
          break;
      }
      const bool startable = component == "steam" || component == "vrchat" || component == "steamvr" ||
                             component == "pico_runtime";
      if (located && startable) answer.executable = component_program(component, *located);
    }
    answers.push_back(std::move(answer));
  }
  return answers;
}

}  // namespace telvo::project_manager
