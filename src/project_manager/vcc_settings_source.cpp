#include "project_manager/vcc_settings_source.hpp"

#include "core/encoding.hpp"
#include "project_manager/manager_settings.hpp"

namespace telvo::project_manager {

orchestrator::CreatorCompanionReading VccSettingsSource::read_manager_settings(
    const std::vector<std::filesystem::path>& candidates) const {
  std::vector<ManagerDiagnostic> diagnostics;
  VccCapability vcc = read_vcc_settings(candidates, diagnostics);
  orchestrator::CreatorCompanionReading out;
  switch (vcc.presence) {
    case ManagerPresence::found: out.presence = orchestrator::DetectionPresence::detected; break;
    case ManagerPresence::not_found: out.presence = orchestrator::DetectionPresence::not_detected; break;
    case ManagerPresence::read_failed: out.presence = orchestrator::DetectionPresence::detection_failed; break;
  }
  out.error_code = vcc.error_code;
  out.settings_path = vcc.settings_path;
  out.projects_source = vcc.projects_source;
  out.registered_projects = vcc.user_projects.size();
  out.registered_folders = vcc.local_project_folders.size();
  for (const auto& d : diagnostics) out.diagnostics.push_back(core::cant_fail(json::to_value(d), "a record of plain members always writes"));
  return out;
}

}  // namespace telvo::project_manager
