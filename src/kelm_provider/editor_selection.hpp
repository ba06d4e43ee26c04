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
#include "unity_bridge/job_run/job_editor_selection.hpp"

namespace telvo::kelm_provider {

struct EditorSelection {
  enum class Kind { Explicit, Detected, Unusable };
  Kind kind = Kind::Unusable;
  std::filesystem::path explicit_path;  // Explicit
  orchestrator::InstalledEditor detected;  // Detected
  // Unusable: the reason in words, e.g. "no editor is installed" or "only other versions are
  // installed: 2021.3.1f1".
  std::string reason;
};

EditorSelection resolve_editor_selection(const std::optional<std::filesystem::path>& explicit_editor,
                                         const orchestrator::EditorListing& listing);

// The selection as job runs check it: the explicit editor is confirmed, the detected one awaits
// confirmation, and an unusable one carries its reason from the listing it was made from (the
// off-target versions in listing order, or the listing's failure).
unity_bridge::JobEditorSelection job_editor_selection(const EditorSelection& selection,
                                                      const orchestrator::EditorListing& listing);

}  // namespace telvo::kelm_provider
