// The environment-managers snapshot: the Unity editors installed under the editor roots with
// their class against the production target, both managers' settings, and the registered
// projects that carry both Unity project markers with their editor version.
//
// Never fails: problems are diagnostics in the snapshot. Reads afresh on every call; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "core/time.hpp"
#include "orchestrator/unity_version.hpp"
#include "project_manager/manager_settings.hpp"
#include "project_manager/registered_projects.hpp"

namespace telvo::project_manager {

EnvironmentManagersSnapshotV01 inspect_environment_managers(const std::vector<std::filesystem::path>& vcc_candidates,
                                                            const std::vector<std::filesystem::path>& alcom_candidates,
                                                            const std::vector<std::filesystem::path>& editor_roots,
                                                            const core::Clock& clock);

}  // namespace telvo::project_manager
