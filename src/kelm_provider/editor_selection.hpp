// Which Unity editor job execution would use, decided once at start-up: the editor named by
// TELVO_UNITY_EDITOR, else an installed editor of the production-target version under the
// editors root, else none with the reason.
//
// The editors and their versions are the orchestrator's (orchestrator/environment/
// installed_editors.hpp). Pure functions; main thread at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/environment/installed_editors.hpp"

namespace telvo::kelm_provider {

using orchestrator::EditorListing;
using orchestrator::InstalledEditor;
using orchestrator::find_editor_version_in_path;
using orchestrator::list_installed_editors;

struct EditorSelection {
  enum class Kind { Explicit, Detected, Unusable };
  Kind kind = Kind::Unusable;
  std::filesystem::path explicit_path;  // Explicit
  InstalledEditor detected;             // Detected
  // Unusable: the debug text of the reason, e.g. NotDetected or
  // NoProductionTarget { observed_versions: ["2021.3.1f1"] }.
  std::string reason;
};

EditorSelection resolve_editor_selection(const std::optional<std::filesystem::path>& explicit_editor,
                                         const EditorListing& listing);

}  // namespace telvo::kelm_provider
