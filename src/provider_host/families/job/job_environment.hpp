// The editor check of a job run: the stored recipe's environment.unityVersionConstraint (one
// exact Unity version) against the editor the job context would run. An editor whose version
// cannot be established (detected but not confirmed, a path without a version folder, none at
// all) refuses the run with a sentence that says what to do; listing failures are their own,
// recoverable, error. An editor's version is the first name on its path, from the path itself
// towards the root, that parses as a Unity version (its install folder), on either system.
//
// Pure (looks only at path names); any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::provider_host {

// The editor choice start-up made for job runs.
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

// Nothing when the run may go on (also when the recipe names no parseable constraint);
// "telvo.job.environment_unmet" (validation, requiredVersion and detail) or
// "telvo.job.environment_check_failed" (external_failure, detail, recoverable) otherwise.
std::optional<core::AppErrorV1> check_job_environment(const json::Value& recipe, const JobEditorSelection& selection,
                                                      const std::string& correlation_id);

}  // namespace telvo::provider_host
