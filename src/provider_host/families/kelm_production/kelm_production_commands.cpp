// The commands of the "kelm.production." family (kelm_production.hpp): those that change
// a line become tasks on the Unity lane; the fit, capacity and saved-recipe commands answer
// within the request.
//
// Long because the family has twenty-seven command handlers; each is a few checks, one call to
// the engine or a lane task, and its answer.
#include "core/json_record.hpp"
#include "orchestrator/kelm_engine/assembly_flow.hpp"
#include "orchestrator/kelm_engine/editor_close_flow.hpp"
#include "orchestrator/kelm_engine/optimizer_flow.hpp"
#include "orchestrator/kelm_engine/prepare_flow.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_engine/rollback_flow.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/sdk_fix_flow.hpp"
#include "orchestrator/kelm_engine/source_change_flow.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"
#include "orchestrator/kelm_production/selection_validation.hpp"
#include "orchestrator/kelm_recipe/line_deletion.hpp"
#include "orchestrator/kelm_recipe/recipe_lines.hpp"
#include "orchestrator/kelm_recipe/recipe_origins.hpp"
#include "orchestrator/kelm_recipe/recipe_share_text.hpp"
#include "orchestrator/kelm_recipe/recipe_sharing.hpp"
#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"
#include "provider_host/families/kelm_production/kelm_command_runner.hpp"
#include "provider_host/families/kelm_production/kelm_params.hpp"
#include "provider_host/families/kelm_production/kelm_production.hpp"
#include "provider_host/families/kelm_production/kelm_share_routes.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::KelmProductionService;
using orchestrator::TaskHandle;

// Unavailable when the part behind a command is not built: nothing is created or submitted.
KelmDoneResult require_built(bool commands_available) {
  if (!commands_available) return unexpected(kelm_production_unavailable_error());
  return {};
}

KelmDoneResult refuse_busy_lane(KelmProductionRoutes& routes) {
  TELVO_TRY(const bool idle, routes.lane().lane_is_idle());
  if (!idle) {
    return unexpected(
        orchestrator::build_kelm_production_error(orchestrator::kelm_codes::busy, "Wait for the current production operation to finish."));
  }
  return {};
}

}  // namespace

KelmDoneResult KelmProductionFamily::require_project_closed(std::string_view run_id) const {
  return orchestrator::require_run_project_closed(routes().service(), run_id);
}

std::optional<std::string> KelmProductionFamily::correlation_id_of(const RouteCall& call) {
  const json::Value* correlation = call.request.payload.get("correlationId");
  if (correlation == nullptr || !correlation->is_string()) return std::nullopt;
  return correlation->as_string();
}

KelmValueResult KelmProductionFamily::submit(const RouteCall& call, const std::string& run_id,
                                             orchestrator::TaskBody body) const {
  orchestrator::TaskSpec task;
  task.correlation_id = correlation_id_of(call);
  task.body = std::move(body);
  return submit_lane_command(routes(), std::move(task), run_id, call.request.method);
}

// On an idle lane an open is checked now; otherwise the task checks it when its turn comes.
KelmValueResult KelmProductionFamily::open(const RouteCall& call, KelmRunParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY(const bool idle, routes().lane().lane_is_idle());
  if (idle) TELVO_TRY_VOID(orchestrator::require_sdk_handoff_ready(routes().service(), run_id));
  return submit(call, run_id, kelm_lane_value_task(routes_, [run_id](KelmProductionService& service, const TaskHandle& task) {
                  return orchestrator::open_run_in_unity(service, run_id, task);
                }));
}

// The two prepare commands create their line under an admission guard held until the request
// has been answered.
KelmValueResult KelmProductionFamily::prepare(const RouteCall& call, KelmPrepareParams p) const {
  TELVO_TRY(std::vector<orchestrator::SourceChoice> sources, read_source_choices(std::move(p.sources)));
  const std::string run_id = "n3-" + new_share_artifact_uuid();
  TELVO_TRY(const AdmissionGuard admitted, admit_run(routes(), run_id));
  TELVO_TRY(std::string editor_path, required_text(std::move(p.editor_path), "editorPath"));
  TELVO_TRY_VOID(orchestrator::create_production_run(routes().service(), run_id, std::move(sources), editor_path));
  return submit(call, run_id, kelm_lane_task(routes_, run_id, [run_id](KelmProductionService& service, const KelmInstalledMethods&,
                                                                     const TaskHandle& task) {
                  return orchestrator::prepare_production_run(service, run_id, task);
                }));
}

KelmValueResult KelmProductionFamily::prepare_recipe(const RouteCall& call, KelmPrepareRecipeParams p) const {
  TELVO_TRY(auto choices, read_material_choices(p.material_choices));
  const KelmInstalledMethods& installed = routes().installed();
  TELVO_TRY_VOID(require_built(installed.recipes->commands_available()));
  const std::string run_id = "n3-" + new_share_artifact_uuid();
  TELVO_TRY(const AdmissionGuard admitted, admit_run(routes(), run_id));
  TELVO_TRY(std::string recipe_id, required_text(std::move(p.recipe_id), "recipeId"));
  TELVO_TRY(std::string editor_path, required_text(std::move(p.editor_path), "editorPath"));
  TELVO_TRY_VOID(installed.recipes->create_run_from_recipe(routes().service(), run_id, recipe_id, editor_path, choices));
  return submit(call, run_id, kelm_lane_task(routes_, run_id, [run_id](KelmProductionService& service, const KelmInstalledMethods&,
                                                                     const TaskHandle& task) {
                  return orchestrator::prepare_production_run(service, run_id, task);
                }));
}

KelmValueResult KelmProductionFamily::reinspect(const RouteCall& call, KelmRunParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(require_project_closed(run_id));
  return submit(call, run_id, kelm_lane_task(routes_, run_id, [run_id](KelmProductionService& service, const KelmInstalledMethods&,
                                                                     const TaskHandle& task) {
                  return orchestrator::reinspect_run(service, run_id, task);
                }));
}

KelmValueResult KelmProductionFamily::assemble(const RouteCall& call, KelmAssembleParams p) const {
  TELVO_TRY(const bool confirmed, read_recipe_differences_confirmed(p.recipe_differences_confirmed));
  TELVO_TRY(std::string digest, read_plan_digest(p.plan_digest));
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(require_project_closed(run_id));
  TELVO_TRY(orchestrator::AssemblySelection selection, read_selection(std::move(p.selection)));
  return submit(call, run_id,
                kelm_lane_task(routes_, run_id, [run_id, selection, digest, confirmed](
                                                    KelmProductionService& service, const KelmInstalledMethods&,
                                                    const TaskHandle& task) {
                  return orchestrator::assemble_run(service, run_id, selection, digest, confirmed, task);
                }));
}

KelmValueResult KelmProductionFamily::apply_recipe(const RouteCall& call, KelmApplyRecipeParams p) const {
  TELVO_TRY(auto choices, read_material_choices(p.material_choices));
  TELVO_TRY(const bool confirmed, read_recipe_differences_confirmed(p.recipe_differences_confirmed));
  TELVO_TRY(std::optional<std::string> avatar, read_avatar_global_object_id(p.avatar_global_object_id));
  TELVO_TRY(std::string digest, read_plan_digest(p.plan_digest));
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(require_project_closed(run_id));
  TELVO_TRY(orchestrator::RecipeApplyChoice choice, read_apply_choice(p.choice));
  TELVO_TRY(std::string recipe_id, required_text(std::move(p.recipe_id), "recipeId"));
  TELVO_TRY_VOID(require_built(routes().installed().recipes->commands_available()));
  return submit(call, run_id,
                kelm_lane_task(routes_, run_id, [=](KelmProductionService& service, const KelmInstalledMethods& installed,
                                                    const TaskHandle& task) {
                  return installed.recipes->apply_recipe_to_run(service, run_id, recipe_id, avatar, choice, digest, choices,
                                                            confirmed, task);
                }));
}

KelmValueResult KelmProductionFamily::sdk_fix(const RouteCall& call, KelmSdkFixParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(require_project_closed(run_id));
  TELVO_TRY(std::vector<std::string> fixes, read_sdk_fixes(p.fixes));
  return submit(call, run_id, kelm_lane_task(routes_, run_id, [run_id, fixes](KelmProductionService& service, const KelmInstalledMethods&,
                                                                            const TaskHandle& task) {
                  return orchestrator::fix_run_with_sdk(service, run_id, fixes, task);
                }));
}

KelmValueResult KelmProductionFamily::set_optimizer(const RouteCall& call, KelmOptimizerParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(require_project_closed(run_id));
  TELVO_TRY(const bool enabled, read_optimizer_enabled(p.enabled));
  return submit(call, run_id, kelm_lane_task(routes_, run_id, [run_id, enabled](KelmProductionService& service, const KelmInstalledMethods&,
                                                                              const TaskHandle& task) {
                  return orchestrator::configure_run_optimizer(service, run_id, enabled, task);
                }));
}

KelmValueResult KelmProductionFamily::change_sources(const RouteCall& call, KelmChangeSourcesParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(require_project_closed(run_id));
  TELVO_TRY(std::vector<orchestrator::SourceChoice> sources, read_source_choices(std::move(p.sources)));
  TELVO_TRY_VOID(orchestrator::validate_production_sources(sources));
  return submit(call, run_id, kelm_lane_task(routes_, run_id, [run_id, sources](KelmProductionService& service, const KelmInstalledMethods&,
                                                                              const TaskHandle& task) {
                  return orchestrator::change_run_sources(service, run_id, sources, task);
                }));
}

KelmValueResult KelmProductionFamily::rollback(const RouteCall& call, KelmRollbackParams p) const {
  TELVO_TRY(std::string digest, read_plan_digest(p.plan_digest));
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(require_project_closed(run_id));
  std::optional<std::string_view> target;
  if (p.target && p.target->is_string()) target = p.target->as_string();
  TELVO_TRY(const bool pre_patch, orchestrator::parse_restore_target(target));
  return submit(call, run_id, kelm_lane_task(routes_, run_id, [run_id, digest, pre_patch](
                                                                  KelmProductionService& service, const KelmInstalledMethods&,
                                                                  const TaskHandle& task) {
                  return orchestrator::rollback_run(service, run_id, digest, pre_patch, task);
                }));
}

KelmValueResult KelmProductionFamily::restore_revision(const RouteCall& call, KelmRestoreRevisionParams p) const {
  TELVO_TRY(std::string revision_id, read_revision_id(std::move(p.revision_id)));
  TELVO_TRY(std::string digest, read_plan_digest(p.plan_digest));
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(require_project_closed(run_id));
  TELVO_TRY_VOID(require_built(routes().installed().checks->commands_available()));
  return submit(call, run_id, kelm_lane_task(routes_, run_id, [run_id, revision_id, digest](
                                                                  KelmProductionService& service,
                                                                  const KelmInstalledMethods& installed, const TaskHandle& task) {
                  return installed.checks->restore_revision(service, run_id, revision_id, digest, task);
                }));
}

KelmValueResult KelmProductionFamily::apply_lighting(const RouteCall& call, KelmApplyLightingParams p) const {
  TELVO_TRY(std::string digest, read_plan_digest(p.plan_digest));
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(require_project_closed(run_id));
  const KelmCheckMethods& checks = *routes().installed().checks;
  TELVO_TRY(std::vector<std::string> materials,
            read_review_materials(p.materials, [&checks](std::string_view path) { return checks.is_project_material_path(path); }));
  TELVO_TRY_VOID(require_built(checks.commands_available()));
  return submit(call, run_id, kelm_lane_task(routes_, run_id, [run_id, digest, materials](
                                                                  KelmProductionService& service,
                                                                  const KelmInstalledMethods& installed, const TaskHandle& task) {
                  return installed.checks->apply_lighting_plan(service, run_id, digest, materials, task);
                }));
}

KelmValueResult KelmProductionFamily::apply_texture_memory(const RouteCall& call, KelmApplyTextureMemoryParams p) const {
  TELVO_TRY(std::string digest, read_plan_digest(p.plan_digest));
  TELVO_TRY(orchestrator::TexturePlatform platform, read_texture_platform(p.platform));
  TELVO_TRY(orchestrator::TextureRank rank, read_target_rank(p.target_rank));
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(require_project_closed(run_id));
  const KelmCheckMethods& checks = *routes().installed().checks;
  TELVO_TRY(std::vector<std::string> textures,
            read_review_textures(p.textures, [&checks](std::string_view path) { return checks.is_project_texture_path(path); }));
  TELVO_TRY_VOID(require_built(checks.commands_available()));
  return submit(call, run_id, kelm_lane_task(routes_, run_id, [run_id, platform, rank, digest, textures](
                                                                  KelmProductionService& service,
                                                                  const KelmInstalledMethods& installed, const TaskHandle& task) {
                  return installed.checks->apply_texture_memory_plan(service, run_id, platform, rank, digest, textures, task);
                }));
}

KelmValueResult KelmProductionFamily::face_tracking_patch(const RouteCall& call, KelmFaceTrackingPatchParams p) const {
  TELVO_TRY(std::string digest, read_plan_digest(p.plan_digest));
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(require_project_closed(run_id));
  TELVO_TRY(std::string menu_id, read_confirmed_menu(std::move(p.menu_id), p.confirm_trusted_code));
  TELVO_TRY_VOID(require_built(routes().installed().scene->commands_available()));
  return submit(call, run_id, kelm_lane_task(routes_, run_id, [run_id, menu_id, digest](
                                                                  KelmProductionService& service,
                                                                  const KelmInstalledMethods& installed, const TaskHandle& task) {
                  return installed.scene->apply_face_tracking_patch(service, run_id, menu_id, digest, true, task);
                }));
}

KelmValueResult KelmProductionFamily::remove_outfit(const RouteCall& call, KelmRemoveOutfitParams p) const {
  TELVO_TRY(std::string digest, read_plan_digest(p.plan_digest));
  TELVO_TRY(std::string source_id, read_outfit_source_id(std::move(p.source_id)));
  TELVO_TRY_VOID(require_removal_confirmed(p.confirmed));
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(require_project_closed(run_id));
  TELVO_TRY_VOID(require_built(routes().installed().scene->commands_available()));
  return submit(call, run_id, kelm_lane_task(routes_, run_id, [run_id, source_id, digest](
                                                                  KelmProductionService& service,
                                                                  const KelmInstalledMethods& installed, const TaskHandle& task) {
                  return installed.scene->remove_outfit(service, run_id, source_id, digest, true, task);
                }));
}

KelmValueResult KelmProductionFamily::close_editor(const RouteCall& call, KelmCloseEditorParams p) const {
  TELVO_TRY_VOID(require_close_confirmed(p.confirmed));
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  return submit(call, run_id, kelm_lane_value_task(routes_, [run_id](KelmProductionService& service, const TaskHandle& task) {
                  return orchestrator::close_run_editor(service, run_id, true, task);
                }));
}

KelmValueResult KelmProductionFamily::delete_line(const RouteCall& call, KelmRunParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  // The line's own work first: that work may be the editor that holds the project's lock, so the
  // lock alone would make the answer depend on how far the work has got.
  TELVO_TRY_VOID(refuse_busy_line(run_id));
  TELVO_TRY_VOID(require_project_closed(run_id));
  return submit(call, run_id, kelm_lane_task(routes_, run_id, [run_id](KelmProductionService& service, const KelmInstalledMethods&,
                                                                     const TaskHandle&) {
                  return orchestrator::delete_production_run(service, run_id);
                }));
}

// ---- Commands answered within the request ---------------------------------------------------

KelmValueResult KelmProductionFamily::save_fit(const RouteCall&, KelmSaveFitParams p) const {
  TELVO_TRY(std::string digest, read_changes_digest(p.changes_digest));
  TELVO_TRY(std::string name, read_fit_name(std::move(p.name)));
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(refuse_busy_line(run_id));
  TELVO_TRY(std::string source_id, required_text(std::move(p.source_id), "sourceId"));
  TELVO_TRY(orchestrator::StoredFit fit,
            routes().installed().scene->save_fit(routes().service(), run_id, source_id, name, digest));
  json::Object out = kelm_reply();
  out.insert("fitId", json::Value(fit.fit_id));
  out.insert("name", json::Value(fit.name));
  out.insert("createdAt", json::Value(fit.created_at));
  out.insert("updatedAt", json::Value(fit.updated_at));
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::rename_fit(const RouteCall&, KelmRenameFitParams p) const {
  TELVO_TRY(std::string fit_id, read_fit_id(p.fit_id));
  TELVO_TRY(std::string name, read_fit_name(std::move(p.name)));
  TELVO_TRY(orchestrator::StoredFit fit, routes().installed().scene->rename_saved_fit(routes().service(), fit_id, name));
  json::Object out = kelm_reply();
  out.insert("fitId", json::Value(fit.fit_id));
  out.insert("name", json::Value(fit.name));
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::delete_fit(const RouteCall&, KelmDeleteFitParams p) const {
  TELVO_TRY(std::string fit_id, read_fit_id(p.fit_id));
  TELVO_TRY_VOID(routes().installed().scene->delete_saved_fit(routes().service(), fit_id));
  json::Object out = kelm_reply();
  out.insert("fitId", json::Value(fit_id));
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::set_capacity(const RouteCall&, KelmCapacityParams p) const {
  TELVO_TRY(const std::uint64_t capacity, read_capacity(p.capacity));
  TELVO_TRY_VOID(set_unity_lane_capacity(routes(), capacity));
  json::Object out = kelm_reply();
  out.insert("capacity", json::Value(capacity));
  return json::Value(std::move(out));
}

// The saved-recipe commands run only while no Unity work runs or waits, before any parameter.

KelmValueResult KelmProductionFamily::save_recipe(const RouteCall&, KelmSaveRecipeParams p) const {
  TELVO_TRY_VOID(refuse_busy_lane(routes()));
  const std::string recipe_id = "recipe-" + new_share_artifact_uuid();
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY(std::string title, required_text(std::move(p.title), "title"));
  TELVO_TRY(orchestrator::StoredRecipeDocument document,
            routes().installed().recipes->save_run_as_recipe(routes().service(), run_id, recipe_id, title));
  json::Object out = kelm_reply();
  out.insert("document", kelm_json(document));
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::rename_recipe(const RouteCall&, KelmRenameRecipeParams p) const {
  TELVO_TRY_VOID(refuse_busy_lane(routes()));
  TELVO_TRY(std::string recipe_id, required_text(std::move(p.recipe_id), "recipeId"));
  TELVO_TRY(const std::uint64_t revision, read_expected_revision(p.expected_revision));
  TELVO_TRY(std::string title, required_text(std::move(p.title), "title"));
  TELVO_TRY(orchestrator::StoredRecipeDocument document,
            orchestrator::rename_saved_recipe(orchestrator::saved_recipe_store_of(routes().service()), recipe_id,
                                              revision, title));
  json::Object out = kelm_reply();
  out.insert("document", kelm_json(document));
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::delete_recipe(const RouteCall&, KelmDeleteRecipeParams p) const {
  TELVO_TRY_VOID(refuse_busy_lane(routes()));
  TELVO_TRY(std::string recipe_id, required_text(std::move(p.recipe_id), "recipeId"));
  TELVO_TRY(const std::uint64_t revision, read_expected_revision(p.expected_revision));
  KelmProductionService& service = routes().service();
  const orchestrator::LineLoader load_line = [&service](std::string_view run_id) {
    return orchestrator::load_production_run(service, run_id);
  };
  TELVO_TRY_VOID(
      orchestrator::delete_saved_recipe(orchestrator::saved_recipe_store_of(service), load_line, recipe_id, revision));
  json::Object out = kelm_reply();
  out.insert("recipeId", json::Value(recipe_id));
  out.insert("deleted", json::Value(true));
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::import_recipe(const RouteCall&, KelmTextParams p) const {
  TELVO_TRY_VOID(refuse_busy_lane(routes()));
  TELVO_TRY(std::string text, required_text(std::move(p.text), "text"));
  TELVO_TRY(orchestrator::StoredRecipeDocument document,
            orchestrator::import_shared_recipe(orchestrator::saved_recipe_store_of(routes().service()), text));
  json::Object out = kelm_reply();
  out.insert("document", kelm_json(document));
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::export_recipe(const RouteCall&, KelmExportRecipeParams p) const {
  TELVO_TRY_VOID(refuse_busy_lane(routes()));
  TELVO_TRY(auto sources, read_recipe_sources(p.sources));
  TELVO_TRY(std::string recipe_id, required_text(std::move(p.recipe_id), "recipeId"));
  TELVO_TRY(std::string digest, required_text(std::move(p.plan_digest), "planDigest"));
  KelmProductionService& service = routes().service();
  TELVO_TRY(orchestrator::RecipeShareExport shared,
            orchestrator::export_recipe_share(orchestrator::saved_recipe_store_of(service), service.unity_adapter(),
                                              recipe_id, digest, sources));
  json::Object out = kelm_reply();
  out.insert("export", kelm_json(shared));
  return json::Value(std::move(out));
}

}  // namespace telvo::provider_host
