// The editor choice start-up makes for job runs (kelm_provider/editor_selection.hpp): the host
// carries it in its inputs, and each job run checks it against its recipe
// (unity_bridge/job_run/job_environment.hpp).
//
// Plain data; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace telvo::unity_bridge {

struct JobEditorSelection {
  enum class Kind { confirmed, awaiting_confirmation, unavailable };
  enum class Unavailable { no_editor_found, off_target, detection_failed };
  Kind kind = Kind::unavailable;
  std::filesystem::path editor_path;  // confirmed, awaiting_confirmation
  std::string version_text;           // awaiting_confirmation: its folder name
  Unavailable reason = Unavailable::no_editor_found;
  std::vector<std::string> off_target_versions;  // off_target, in listing order
  std::string failure;                           // detection_failed
};

}  // namespace telvo::unity_bridge
