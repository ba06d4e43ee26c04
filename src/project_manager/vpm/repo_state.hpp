// The repository state file `.telvo/vpm-repo-state.json` of an environment home: the ids of the
// user repositories the user disabled. Read strictly (both keys required, a key twice refused,
// the array form accepted, schemaVersion 1 only); written whole through `vpm-repo-state.tmp` and
// a rename, ids in byte order. A broken file is never rewritten automatically.
//
// Plain functions; writers of one home are serialised by the backend.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "project_manager/vpm/settings.hpp"

namespace telvo::project_manager {

using DisabledSet = std::set<std::string>;

std::filesystem::path repo_state_path(const std::filesystem::path& home);

// The disabled set, or a reason text.
Result<DisabledSet, std::string> read_repo_state(const std::filesystem::path& path);
Result<void, core::IoError> write_repo_state(const std::filesystem::path& path, const DisabledSet& disabled);
// The exact written form.
std::string repo_state_text(const DisabledSet& disabled);

struct FilteredSettings {
  vpm::VpmSettings settings;
  DisabledSet disabled;
};
// A copy of the settings without the disabled user repositories (entries without an id stay).
Result<FilteredSettings, std::string> without_disabled_repos(const std::filesystem::path& home,
                                                             const vpm::VpmSettings& settings);

}  // namespace telvo::project_manager
