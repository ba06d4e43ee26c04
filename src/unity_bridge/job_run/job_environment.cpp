#include "unity_bridge/job_run/job_environment.hpp"

#include "orchestrator/environment/installed_editors.hpp"
#include "orchestrator/unity_version.hpp"

namespace telvo::unity_bridge {

namespace {

bool same_version(const orchestrator::UnityVersion& a, const orchestrator::UnityVersion& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.release_letter == b.release_letter &&
         a.build == b.build && a.china_suffix == b.china_suffix;
}

core::AppErrorV1 unmet(const std::string& correlation_id, const std::string& constraint, std::string sentence) {
  core::AppErrorV1 error = core::new_app_error("telvo.job.environment_unmet", core::ErrorCategory::validation,
                                               "errors.job.environmentUnmet", correlation_id);
  error = core::app_error_with_param(std::move(error), "requiredVersion", core::ParamValue(constraint));
  return core::app_error_with_param(std::move(error), "detail", core::ParamValue(std::move(sentence)));
}

}  // namespace

std::optional<core::AppErrorV1> check_job_environment(const json::Value& recipe, const JobEditorSelection& selection,
                                                      const std::string& correlation_id) {
  const json::Value* environment = recipe.is_object() ? recipe.get("environment") : nullptr;
  const json::Value* constraint =
      environment != nullptr && environment->is_object() ? environment->get("unityVersionConstraint") : nullptr;
  if (constraint == nullptr || !constraint->is_string()) return std::nullopt;
  const std::string& required_text = constraint->as_string();
  const auto required = orchestrator::parse_unity_version(required_text);
  // A constraint that does not parse (a range, an empty text) is not checked; the caller says so.
  if (!required) return std::nullopt;

  using Kind = JobEditorSelection::Kind;
  using Reason = JobEditorSelection::Unavailable;
  switch (selection.kind) {
    case Kind::confirmed: {
      const auto found = orchestrator::find_editor_version_in_path(selection.editor_path);
      const auto version = found ? orchestrator::parse_unity_version(*found) : std::nullopt;
      if (!version) {
        return unmet(correlation_id, required_text,
                     "the confirmed editor path carries no parseable Unity version; the constraint cannot be "
                     "verified and the editor is never silently used");
      }
      if (same_version(*version, *required)) return std::nullopt;
      return unmet(correlation_id, required_text,
                   "the confirmed editor carries version " + *found + ", but the recipe requires " + required_text);
    }
    case Kind::awaiting_confirmation:
      return unmet(correlation_id, required_text,
                   "the detected production-target editor (" + selection.version_text +
                       ") awaits the first-use confirmation in setup; production execution stays unavailable");
    case Kind::unavailable: break;
  }
  switch (selection.reason) {
    case Reason::no_editor_found:
      return unmet(correlation_id, required_text, "no Unity editor installation detected on this machine");
    case Reason::off_target: {
      std::string versions;
      for (const std::string& v : selection.off_target_versions) versions += (versions.empty() ? "" : ", ") + v;
      return unmet(correlation_id, required_text,
                   "the detected editors are off target: " + versions +
                       "; install the production target or confirm a verified editor in setup");
    }
    case Reason::detection_failed: {
      core::AppErrorV1 error =
          core::new_app_error("telvo.job.environment_check_failed", core::ErrorCategory::external_failure,
                              "errors.job.environmentCheckFailed", correlation_id);
      error.recoverable = true;
      return core::app_error_with_param(std::move(error), "detail", core::ParamValue(selection.failure));
    }
  }
  return std::nullopt;
}

}  // namespace telvo::unity_bridge
