#include "provider_host/families/shared/registered_project.hpp"

#include <vector>

#include "project_manager/registered_projects.hpp"

namespace telvo::provider_host {

bool is_registered_project(const ProjectService& service, const std::string& project_path) {
  std::vector<project_manager::ManagerDiagnostic> ignored;
  for (const auto& [path, associations] : project_manager::collect_registered_paths(
           service.vcc_settings_candidates, service.alcom_settings_candidates, ignored)) {
    if (path == project_path) return true;
  }
  return false;
}

}  // namespace telvo::provider_host
