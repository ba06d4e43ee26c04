#include "provider_host/families/kelm_production/later_methods.hpp"

#include <array>
#include <initializer_list>

#include "orchestrator/field_checks.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "provider_host/routing/error_codes.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::KelmProductionService;
using orchestrator::TaskHandle;

Unexpected<core::AppErrorV1> unavailable() { return unexpected(kelm_production_unavailable_error()); }

core::AppErrorV1 route_error(std::string_view code, std::string message) {
  return orchestrator::build_kelm_production_error(code, std::move(message));
}

struct ReleaseMethod {
  std::string_view method;
  std::string_view kind;
  std::initializer_list<std::string_view> keys;
};

const std::array<ReleaseMethod, 5>& release_methods() {
  static const std::array<ReleaseMethod, 5> table{{
      {"kelm.production.upload", "command", {"schemaVersion", "runId", "avatarName", "rightsConfirmed"}},
      {"kelm.production.localTest", "command", {"schemaVersion", "runId"}},
      {"kelm.production.bakeTurntable", "command", {"schemaVersion", "runId"}},
      {"kelm.production.releaseState", "query", {"schemaVersion", "runId"}},
      {"kelm.production.turntableFrame", "query", {"schemaVersion", "runId", "index"}},
  }};
  return table;
}

bool has_exact_keys(const json::Object& params, std::initializer_list<std::string_view> keys) {
  if (params.size() != keys.size()) return false;
  for (std::string_view key : keys) {
    if (!params.contains(key)) return false;
  }
  return true;
}

bool is_text(const json::Value* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->as_string() == text;
}

}  // namespace

core::AppErrorV1 kelm_production_unavailable_error() {
  core::AppErrorV1 error = core::new_app_error(std::string(codes::kelm_production::kUnavailable),
                                               core::ErrorCategory::unavailable,
                                               "errors.kelmProduction.unavailable", "kelm-production");
  error.recoverable = true;
  return error;
}

bool KelmCheckMethods::is_project_material_path(std::string_view path) const {
  return orchestrator::is_valid_asset_path(path, ".mat");
}

bool KelmCheckMethods::is_project_texture_path(std::string_view path) const {
  return orchestrator::is_valid_asset_path(path, "");
}

KelmValueResult KelmCheckMethods::plan_lighting(KelmProductionService&, std::string_view) { return unavailable(); }

KelmValueResult KelmCheckMethods::plan_texture_memory(KelmProductionService&, std::string_view,
                                                      orchestrator::TexturePlatform, orchestrator::TextureRank) {
  return unavailable();
}

KelmValueResult KelmCheckMethods::plan_revision_restore(KelmProductionService&, std::string_view, std::string_view) {
  return unavailable();
}

KelmDoneResult KelmCheckMethods::apply_lighting_plan(KelmProductionService&, std::string_view, std::string_view,
                                                     std::span<const std::string>, const TaskHandle&) {
  return unavailable();
}

KelmDoneResult KelmCheckMethods::apply_texture_memory_plan(KelmProductionService&, std::string_view,
                                                           orchestrator::TexturePlatform, orchestrator::TextureRank,
                                                           std::string_view, std::span<const std::string>,
                                                           const TaskHandle&) {
  return unavailable();
}

KelmDoneResult KelmCheckMethods::restore_revision(KelmProductionService&, std::string_view, std::string_view,
                                                  std::string_view, const TaskHandle&) {
  return unavailable();
}

ReportedFitChanges KelmSceneMethods::read_reported_fit_changes(KelmProductionService&,
                                                               const orchestrator::ProductionRun&) {
  return {};
}

Result<std::vector<orchestrator::StoredFit>, core::AppErrorV1> KelmSceneMethods::list_fits(KelmProductionService&) {
  return unavailable();
}

Result<orchestrator::StoredFit, core::AppErrorV1> KelmSceneMethods::save_fit(KelmProductionService&, std::string_view,
                                                                             std::string_view, std::string_view,
                                                                             std::string_view) {
  return unavailable();
}

Result<orchestrator::StoredFit, core::AppErrorV1> KelmSceneMethods::rename_saved_fit(KelmProductionService&,
                                                                                     std::string_view,
                                                                                     std::string_view) {
  return unavailable();
}

KelmDoneResult KelmSceneMethods::delete_saved_fit(KelmProductionService&, std::string_view) { return unavailable(); }

KelmValueResult KelmSceneMethods::plan_face_tracking_patch(KelmProductionService&, std::string_view,
                                                           std::string_view) {
  return unavailable();
}

KelmValueResult KelmSceneMethods::plan_outfit_removal(KelmProductionService&, std::string_view, std::string_view) {
  return unavailable();
}

KelmDoneResult KelmSceneMethods::apply_face_tracking_patch(KelmProductionService&, std::string_view, std::string_view,
                                                           std::string_view, bool, const TaskHandle&) {
  return unavailable();
}

KelmDoneResult KelmSceneMethods::remove_outfit(KelmProductionService&, std::string_view, std::string_view,
                                               std::string_view, bool, const TaskHandle&) {
  return unavailable();
}

KelmValueResult KelmRecipeMethods::build_recipe_material_plan(KelmProductionService&, std::string_view,
                                                              const std::map<std::string, std::string>&) {
  return unavailable();
}

KelmValueResult KelmRecipeMethods::build_recipe_apply_plan(KelmProductionService&, std::string_view, std::string_view,
                                                           const std::optional<std::string>&,
                                                           const std::map<std::string, std::string>&) {
  return unavailable();
}

Result<orchestrator::StoredRecipeDocument, core::AppErrorV1> KelmRecipeMethods::save_run_as_recipe(
    KelmProductionService&, std::string_view, std::string_view, std::string_view) {
  return unavailable();
}

KelmDoneResult KelmRecipeMethods::create_run_from_recipe(KelmProductionService&, std::string_view, std::string_view,
                                                         std::string_view, const std::map<std::string, std::string>&) {
  return unavailable();
}

KelmDoneResult KelmRecipeMethods::apply_recipe_to_run(KelmProductionService&, std::string_view, std::string_view,
                                                      const std::optional<std::string>&,
                                                      orchestrator::RecipeApplyChoice, std::string_view,
                                                      const std::map<std::string, std::string>&, bool,
                                                      const TaskHandle&) {
  return unavailable();
}

std::optional<KelmDoneResult> check_kelm_release_request(std::string_view method, const json::Value& payload) {
  const ReleaseMethod* found = nullptr;
  for (const ReleaseMethod& entry : release_methods()) {
    if (entry.method == method) found = &entry;
  }
  if (found == nullptr) return std::nullopt;
  auto refuse = [](std::string_view code, std::string message) {
    return std::optional<KelmDoneResult>(unexpected(route_error(code, std::move(message))));
  };
  if (!is_text(payload.get("kind"), found->kind)) {
    return refuse("params_invalid", "Production method kind does not match its operation.");
  }
  const json::Value* params = payload.get("params");
  if (params == nullptr || !params->is_object()) return refuse("params_invalid", "Missing params.");
  if (!has_exact_keys(params->as_object(), found->keys) || !is_text(params->get("schemaVersion"), "0.1")) {
    return refuse("params_invalid", "Unknown keys or unsupported production version.");
  }
  const json::Value* run_id = params->get("runId");
  if (!run_id->is_string() || run_id->as_string().empty()) return refuse("params_invalid", "Missing runId.");
  if (method == "kelm.production.upload") {
    const json::Value* rights = params->get("rightsConfirmed");
    if (!rights->is_bool() || !rights->as_bool()) {
      return refuse("rights_unconfirmed", "Confirm that you have the rights to upload this content.");
    }
    if (!params->get("avatarName")->is_string()) return refuse("params_invalid", "Missing avatarName.");
  }
  if (method == "kelm.production.turntableFrame") {
    const json::Value* index = params->get("index");
    if (!index->is_unsigned() || index->as_unsigned() > 59) {
      return refuse("params_invalid", "A turntable frame index is 0 to 59.");
    }
  }
  return std::optional<KelmDoneResult>(KelmDoneResult());
}

std::optional<KelmValueResult> KelmReleaseMethods::route_kelm_release_method(KelmProductionRoutes&,
                                                                             std::string_view method,
                                                                             const json::Value& payload) {
  std::optional<KelmDoneResult> checked = check_kelm_release_request(method, payload);
  if (!checked) return std::nullopt;
  if (!checked->has_value()) return std::optional<KelmValueResult>(unexpected(std::move(checked->error())));
  return std::optional<KelmValueResult>(unavailable());
}

}  // namespace telvo::provider_host
