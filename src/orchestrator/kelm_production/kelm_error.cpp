#include "orchestrator/kelm_production/kelm_error.hpp"

#include <utility>

#include "core/fs.hpp"
#include "core/utf16.hpp"

namespace telvo::orchestrator {

namespace {
constexpr std::string_view kProjectOpen = "project_open";
}  // namespace

core::AppErrorV1 build_kelm_production_error(KelmCode code, std::string message) {
  return build_kelm_production_error(code.word, std::move(message));
}

core::AppErrorV1 build_kelm_production_error(std::string_view code, std::string message) {
  std::string code_text;
  code_text.reserve(kKelmProductionCodePrefix.size() + code.size());
  code_text.append(kKelmProductionCodePrefix).append(code);
  core::AppErrorV1 error = core::new_app_error(std::move(code_text), core::ErrorCategory::validation,
                                               "errors.kelmProduction.failed", "kelm-production");
  const bool project_open = code == kProjectOpen;
  if (project_open) message += " You can save and close Unity first.";
  error = core::app_error_with_param(std::move(error), "detail", std::move(message));
  if (project_open) {
    error = core::app_error_with_param(std::move(error), "suggestedAction", "kelm.production.closeEditor");
  }
  return error;
}

core::AppErrorV1 build_kelm_store_failed_from_json_error(json::ReadError error) {
  return build_kelm_production_error(kelm_codes::store_failed, error.to_string());
}

core::AppErrorV1 build_kelm_store_failed_from_json_error(json::WriteError error) {
  return build_kelm_production_error(kelm_codes::store_failed, std::move(error.message));
}

core::AppErrorV1 build_kelm_store_failed_from_io_error(core::IoError error) {
  return build_kelm_production_error(kelm_codes::store_failed, error.to_string());
}

Result<std::filesystem::path, core::AppErrorV1> kelm_store_folder(const std::filesystem::path& store_root,
                                                                  std::string_view name) {
  std::filesystem::path folder = store_root / core::path_from_utf8(std::string(name));
  if (auto checked = core::check_store_folder(folder); !checked) {
    return unexpected(build_kelm_store_failed_from_io_error(std::move(checked).error()));
  }
  return folder;
}

std::string kelm_error_detail(const core::AppErrorV1& error) {
  if (!error.params) return {};
  const auto it = error.params->find("detail");
  if (it == error.params->end() || !it->second.is_text()) return {};
  return it->second.as_text();
}

core::AppErrorV1 wrap_restore_step_error(std::string_view step, core::AppErrorV1 error) {
  std::string detail = error.code;
  if (error.params) {
    const auto it = error.params->find("detail");
    if (it != error.params->end() && it->second.is_text()) detail = it->second.as_text();
  }
  std::string_view code = error.code;
  if (code.starts_with(kKelmProductionCodePrefix)) code.remove_prefix(kKelmProductionCodePrefix.size());
  std::string message = "The restore's ";
  message.append(step).append(" step failed: ").append(detail);
  return build_kelm_production_error(code, std::move(message));
}

core::AppErrorV1 describe_kelm_error(std::string_view step, core::AppErrorV1 error) {
  return wrap_restore_step_error(step, std::move(error));
}

}  // namespace telvo::orchestrator
