// The editor choice start-up makes for job runs (kelm_provider/editor_selection.hpp), handed to
// the host in its inputs and checked against each job's recipe (families/job/job_environment.hpp).
//
// Plain data; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace telvo::provider_host {

struct JobEditorSelection {
  enum class Kind { confirmed, awaiting_confirmation, unavailable };
  enum class Unavailable { no_editor_found, off_target, detection_failed };
  Kind kind = Kind::unavailable;
  std::filesystem::path editor_path;       // confirmed, awaiting_confirmation
  std::string version_text;                // awaiting_confirmation: its folder name
  Unavailable reason = Unavailable::no_editor_found;
  std::vector<std::string> off_target_versions;  // off_target, in listing order
  std::string failure;                            // detection_failed
};

}  // namespace telvo::provider_host
