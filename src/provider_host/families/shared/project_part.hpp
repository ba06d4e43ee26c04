// The project part: with project command sources, the project command face that the "project."
// and "packages." families (and the recipe export and drafts) share, and its runtime; and the
// in-process VPM package backend when it opened.
//
// Built on the start-up thread (add_project_part, in the order of the family list); the
// services carry their own locks.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "core/time.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/families/shared/keyed_locks.hpp"

namespace telvo::platform {
class FreeSpace;
}

namespace telvo::provider_host {

// The project command face: where the two environment managers keep their settings, the Unity
// editor roots, and the runtime that project and package commands run on. Shared with the
// running task bodies, which outlive their request.
struct ProjectService {
  std::vector<std::filesystem::path> vcc_settings_candidates;
  std::vector<std::filesystem::path> alcom_settings_candidates;
  std::vector<std::filesystem::path> editor_roots;
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::shared_ptr<core::Clock> clock;
  std::shared_ptr<const platform::FreeSpace> free_space;
  // Note tasks of one project path, and apply tasks of one project path, run one at a time.
  KeyedLocks note_locks;
  KeyedLocks apply_locks;
};

}  // namespace telvo::provider_host
