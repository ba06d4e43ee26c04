#include "provider_host/families/kelm_production/installed_methods.hpp"

#include "orchestrator/field_checks.hpp"
#include "provider_host/protocol/error_codes.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::KelmProductionService;
using orchestrator::TaskHandle;

Unexpected<core::AppErrorV1> production_unavailable() { return unexpected(kelm_production_unavailable_error()); }

}  // namespace

std::string_view release_command_name(ReleaseCommand command) {
  switch (command) {
    case ReleaseCommand::upload: return "kelm.production.upload";
    case ReleaseCommand::local_test: return "kelm.production.localTest";
    case ReleaseCommand::bake_turntable: return "kelm.production.bakeTurntable";
  }
  return "kelm.production.upload";
}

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

KelmValueResult KelmCheckMethods::plan_lighting(KelmProductionService&, std::string_view) {
  return production_unavailable();
}

KelmValueResult KelmCheckMethods::plan_texture_memory(KelmProductionService&, std::string_view,
                                                      orchestrator::TexturePlatform, orchestrator::TextureRank) {
  return production_unavailable();
}

KelmValueResult KelmCheckMethods::plan_revision_restore(KelmProductionService&, std::string_view, std::string_view) {
  return production_unavailable();
}

KelmDoneResult KelmCheckMethods::apply_lighting_plan(KelmProductionService&, std::string_view, std::string_view,
                                                     std::span<const std::string>, const TaskHandle&) {
  return production_unavailable();
}

KelmDoneResult KelmCheckMethods::apply_texture_memory_plan(KelmProductionService&, std::string_view,
                                                           orchestrator::TexturePlatform, orchestrator::TextureRank,
                                                           std::string_view, std::span<const std::string>,
                                                           const TaskHandle&) {
  return production_unavailable();
}

KelmDoneResult KelmCheckMethods::restore_revision(KelmProductionService&, std::string_view, std::string_view,
                                                  std::string_view, const TaskHandle&) {
  return production_unavailable();
}

ReportedFitChanges KelmSceneMethods::read_reported_fit_changes(KelmProductionService&,
                                                               const orchestrator::ProductionRun&) {
  return {};
}

Result<std::vector<orchestrator::StoredFit>, core::AppErrorV1> KelmSceneMethods::list_fits(KelmProductionService&) {
  return production_unavailable();
}

Result<orchestrator::StoredFit, core::AppErrorV1> KelmSceneMethods::save_fit(KelmProductionService&, std::string_view,
                                                                             std::string_view, std::string_view,
                                                                             std::string_view) {
  return production_unavailable();
}

Result<orchestrator::StoredFit, core::AppErrorV1> KelmSceneMethods::rename_saved_fit(KelmProductionService&,
                                                                                     std::string_view,
                                                                                     std::string_view) {
  return production_unavailable();
}

KelmDoneResult KelmSceneMethods::delete_saved_fit(KelmProductionService&, std::string_view) {
  return production_unavailable();
}

KelmValueResult KelmSceneMethods::plan_face_tracking_patch(KelmProductionService&, std::string_view,
                                                           std::string_view) {
  return production_unavailable();
}

KelmValueResult KelmSceneMethods::plan_outfit_removal(KelmProductionService&, std::string_view, std::string_view) {
  return production_unavailable();
}

KelmDoneResult KelmSceneMethods::apply_face_tracking_patch(KelmProductionService&, std::string_view, std::string_view,
                                                           std::string_view, bool, const TaskHandle&) {
  return production_unavailable();
}

KelmDoneResult KelmSceneMethods::remove_outfit(KelmProductionService&, std::string_view, std::string_view,
                                               std::string_view, bool, const TaskHandle&) {
  return production_unavailable();
}

KelmValueResult KelmRecipeMethods::build_recipe_material_plan(KelmProductionService&, std::string_view,
                                                              const std::map<std::string, std::string>&) {
  return production_unavailable();
}

KelmValueResult KelmRecipeMethods::build_recipe_apply_plan(KelmProductionService&, std::string_view, std::string_view,
                                                           const std::optional<std::string>&,
                                                           const std::map<std::string, std::string>&) {
  return production_unavailable();
}

Result<orchestrator::StoredRecipeDocument, core::AppErrorV1> KelmRecipeMethods::save_run_as_recipe(
    KelmProductionService&, std::string_view, std::string_view, std::string_view) {
  return production_unavailable();
}

KelmDoneResult KelmRecipeMethods::create_run_from_recipe(KelmProductionService&, std::string_view, std::string_view,
                                                         std::string_view, const std::map<std::string, std::string>&) {
  return production_unavailable();
}

KelmDoneResult KelmRecipeMethods::apply_recipe_to_run(KelmProductionService&, std::string_view, std::string_view,
                                                      const std::optional<std::string>&,
                                                      orchestrator::RecipeApplyChoice, std::string_view,
                                                      const std::map<std::string, std::string>&, bool,
                                                      const TaskHandle&) {
  return production_unavailable();
}

KelmValueResult KelmReleaseMethods::release_state(KelmProductionRoutes&, std::string_view) {
  return production_unavailable();
}

KelmValueResult KelmReleaseMethods::turntable_frame(KelmProductionRoutes&, std::string_view, std::uint32_t) {
  return production_unavailable();
}

KelmValueResult KelmReleaseMethods::start_release_task(KelmProductionRoutes&, ReleaseTaskState) {
  return production_unavailable();
}

}  // namespace telvo::provider_host
