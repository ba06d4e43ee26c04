// The Creator Companion settings as the environment snapshot's `vcc` check reads them: the
// settings file read by read_vcc_settings, its presence as a check presence (found: detected,
// not_found: not_detected, read_failed: detection_failed), the counts of its project lists and
// its diagnostics as JSON entries.
//
// Stateless; any thread.
#pragma once

#include "orchestrator/environment/authoring_checks.hpp"

namespace telvo::project_manager {

class VccSettingsSource final : public orchestrator::ManagerSettingsSource {
 public:
  orchestrator::CreatorCompanionReading read_manager_settings(
      const std::vector<std::filesystem::path>& candidates) const override;
};

}  // namespace telvo::project_manager
