// The binding of the "kelm.production." family, its unknown names and the release methods.
//
// Long because it binds all fifty-one methods of the family, each with its rules, and holds the
// release methods' handlers.
#include "provider_host/families/kelm_production/kelm_production.hpp"

#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/release_store.hpp"
#include "orchestrator/kelm_production/turntable_frames.hpp"
#include "provider_host/families/kelm_production/kelm_read_refusals.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

namespace {

core::AppErrorV1 params_invalid(std::string detail) {
  return orchestrator::build_kelm_production_error(orchestrator::kelm_codes::params_invalid, std::move(detail));
}

const core::AppErrorV1& wrong_kind() {
  static const core::AppErrorV1 error = params_invalid("Production method kind does not match its operation.");
  return error;
}

const core::AppErrorV1& missing_params() {
  static const core::AppErrorV1 error = params_invalid("Missing params.");
  return error;
}

ShareRouteServices share_route_services(KelmProductionRoutes& routes) {
  ShareRouteServices services;
  services.store_dir = routes.service().root();
  services.is_run_busy = [&routes](std::string_view run_id) {
    auto busy = is_run_busy(routes, run_id);
    // A broken lock answers busy: nothing is exported past it.
    return !busy.has_value() || *busy;
  };
  services.build_release_state = [&routes](std::string_view run_id) {
    orchestrator::KelmProductionService& service = routes.service();
    return orchestrator::build_release_state(
        service, [&service](const std::filesystem::path& root) { return service.unity_adapter().is_project_locked_by_unity(root); },
        run_id);
  };
  services.read_turntable_frame = [&routes](std::string_view run_id, std::uint32_t index) {
    return orchestrator::read_turntable_frame(routes.service(), run_id, index);
  };
  return services;
}

}  // namespace

json::Object kelm_reply() {
  json::Object out;
  out.insert("schemaVersion", json::Value("0.1"));
  return out;
}

KelmProductionFamily::KelmProductionFamily(std::shared_ptr<KelmProductionRoutes> routes, bool serving)
    : routes_(std::move(routes)), serving_(serving), share_images_([this] { return share_route_services(*routes_); }) {}

void KelmProductionFamily::bind(RouteBinder& bind) {
  using Self = KelmProductionFamily;
  bind.route_prefix("kelm.production.");
  bind.gate(this, &Self::available, kelm_read_unavailable());
  bind.invalid_params(route_error_of(params_invalid("Unknown keys or unsupported production version.")));
  bind.kind_refusal(route_error_of(wrong_kind()));
  bind.form_refusal(route_error_of(missing_params()));
  bind.after_document_lane();
  bind.read_busy(kelm_read_busy());
  bind.read_unavailable(&kelm_unavailable_error_response);
  bind.fallback(this, &Self::unknown_method);
  const MethodRules query{.kind = "query"};
  const MethodRules command{.kind = "command"};
  const MethodRules read{.kind = "query", .lane = Lane::read_workers};
  bind.method("kelm.production.get", this, &Self::get, query);
  bind.method("kelm.production.list", this, &Self::list, read);
  bind.method("kelm.production.plan", this, &Self::plan, query);
  bind.method("kelm.production.listFits", this, &Self::list_fits, query);
  bind.method("kelm.production.getRecipe", this, &Self::get_recipe, query);
  bind.method("kelm.production.listRecipes", this, &Self::list_recipes, query);
  bind.method("kelm.production.recipeImage", this, &Self::recipe_image, query);
  bind.method("kelm.production.rollbackPlan", this, &Self::rollback_plan, query);
  bind.method("kelm.production.revisionPlan", this, &Self::revision_plan, query);
  bind.method("kelm.production.previewImage", this, &Self::preview_image, query);
  bind.method("kelm.production.planLighting", this, &Self::plan_lighting, query);
  bind.method("kelm.production.recipeSharePlan", this, &Self::recipe_share_plan, query);
  bind.method("kelm.production.recipeApplyPlan", this, &Self::recipe_apply_plan, query);
  bind.method("kelm.production.faceTrackingPlan", this, &Self::face_tracking_plan, query);
  bind.method("kelm.production.planOutfitRemoval", this, &Self::plan_outfit_removal, query);
  bind.method("kelm.production.planTextureMemory", this, &Self::plan_texture_memory, query);
  bind.method("kelm.production.recipeMaterialPlan", this, &Self::recipe_material_plan, read);
  bind.method("kelm.production.previewRecipeShare", this, &Self::preview_recipe_share, query);
  bind.method("kelm.production.open", this, &Self::open, command);
  bind.method("kelm.production.prepare", this, &Self::prepare, command);
  bind.method("kelm.production.prepareRecipe", this, &Self::prepare_recipe, command);
  bind.method("kelm.production.reinspect", this, &Self::reinspect, command);
  bind.method("kelm.production.assemble", this, &Self::assemble, command);
  bind.method("kelm.production.applyRecipe", this, &Self::apply_recipe, command);
  bind.method("kelm.production.sdkFix", this, &Self::sdk_fix, command);
  bind.method("kelm.production.setOptimizer", this, &Self::set_optimizer, command);
  bind.method("kelm.production.changeSources", this, &Self::change_sources, command);
  bind.method("kelm.production.rollback", this, &Self::rollback, command);
  bind.method("kelm.production.restoreRevision", this, &Self::restore_revision, command);
  bind.method("kelm.production.applyLighting", this, &Self::apply_lighting, command);
  bind.method("kelm.production.applyTextureMemory", this, &Self::apply_texture_memory, command);
  bind.method("kelm.production.faceTrackingPatch", this, &Self::face_tracking_patch, command);
  bind.method("kelm.production.removeOutfit", this, &Self::remove_outfit, command);
  bind.method("kelm.production.closeEditor", this, &Self::close_editor, command);
  bind.method("kelm.production.delete", this, &Self::delete_line, command);
  bind.method("kelm.production.saveFit", this, &Self::save_fit, command);
  bind.method("kelm.production.renameFit", this, &Self::rename_fit, command);
  bind.method("kelm.production.deleteFit", this, &Self::delete_fit, command);
  bind.method("kelm.production.saveRecipe", this, &Self::save_recipe, command);
  bind.method("kelm.production.renameRecipe", this, &Self::rename_recipe, command);
  bind.method("kelm.production.deleteRecipe", this, &Self::delete_recipe, command);
  bind.method("kelm.production.importRecipe", this, &Self::import_recipe, command);
  bind.method("kelm.production.exportRecipe", this, &Self::export_recipe, command);
  bind.method("kelm.production.setCapacity", this, &Self::set_capacity, command);
  bind.method("kelm.production.upload", this, &Self::upload, command);
  bind.method("kelm.production.localTest", this, &Self::local_test, command);
  bind.method("kelm.production.bakeTurntable", this, &Self::bake_turntable, command);
  bind.method("kelm.production.releaseState", this, &Self::release_state, query);
  bind.method("kelm.production.turntableFrame", this, &Self::turntable_frame, query);
  share_images_.bind(bind);
}

KelmValueResult KelmProductionFamily::unknown_method(const RouteCall& call) const {
  if (!call.kind_is("command")) return unexpected(wrong_kind());
  const json::Value* params = call.request.payload.get("params");
  if (params == nullptr || !params->is_object()) return unexpected(missing_params());
  return unexpected(orchestrator::build_kelm_production_error(orchestrator::kelm_codes::method_invalid,
                                                              "Unknown production method."));
}

KelmDoneResult KelmProductionFamily::refuse_busy_line(std::string_view run_id) const {
  TELVO_TRY(const bool busy, is_run_busy(routes(), run_id));
  if (busy) return unexpected(orchestrator::build_kelm_production_error(orchestrator::kelm_codes::busy, "This line has work running or waiting."));
  return {};
}

KelmValueResult KelmProductionFamily::release_state(const RouteCall&, KelmRunParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  return routes().installed().release->release_state(routes(), run_id);
}

KelmValueResult KelmProductionFamily::turntable_frame(const RouteCall&, KelmTurntableFrameParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  if (!p.index.is_unsigned() || p.index.as_unsigned() > 59) {
    return unexpected(params_invalid("A turntable frame index is 0 to 59."));
  }
  return routes().installed().release->turntable_frame(routes(), run_id, static_cast<std::uint32_t>(p.index.as_unsigned()));
}

KelmValueResult KelmProductionFamily::upload(const RouteCall& call, KelmUploadParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  if (!p.rights_confirmed.is_bool() || !p.rights_confirmed.as_bool()) {
    return unexpected(orchestrator::build_kelm_production_error(
        orchestrator::kelm_codes::rights_unconfirmed, "Confirm that you have the rights to upload this content."));
  }
  if (!p.avatar_name.is_string()) return unexpected(params_invalid("Missing avatarName."));
  return start_release(call, ReleaseCommand::upload, std::move(run_id), p.avatar_name.as_string());
}

KelmValueResult KelmProductionFamily::local_test(const RouteCall& call, KelmRunParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  return start_release(call, ReleaseCommand::local_test, std::move(run_id), "");
}

KelmValueResult KelmProductionFamily::bake_turntable(const RouteCall& call, KelmRunParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  return start_release(call, ReleaseCommand::bake_turntable, std::move(run_id), "");
}

KelmValueResult KelmProductionFamily::start_release(const RouteCall& call, ReleaseCommand command,
                                                    std::string run_id, std::string avatar_name) const {
  ReleaseTaskState state;
  state.command = command;
  state.run_id = std::move(run_id);
  state.avatar_name = std::move(avatar_name);
  state.correlation_id = correlation_id_of(call);
  return routes().installed().release->start_release_task(routes(), std::move(state));
}

RouteModulePtr make_kelm_production_family(const RouteFacilities& facilities) {
  return std::make_unique<KelmProductionFamily>(facilities.part<KelmProductionRoutes>(),
                                                serves(facilities, Serving::kelm_production));
}

}  // namespace telvo::provider_host
