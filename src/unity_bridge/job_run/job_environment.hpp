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
#include "unity_bridge/job_run/job_editor_selection.hpp"

namespace telvo::unity_bridge {

// Nothing when the run may go on (also when the recipe names no parseable constraint);
// "telvo.job.environment_unmet" (validation, requiredVersion and detail) or
// "telvo.job.environment_check_failed" (external_failure, detail, recoverable) otherwise.
std::optional<core::AppErrorV1> check_job_environment(const json::Value& recipe, const JobEditorSelection& selection,
                                                      const std::string& correlation_id);

}  // namespace telvo::unity_bridge
