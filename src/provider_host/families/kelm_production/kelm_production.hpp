// The "kelm.production." route family: one method per verb, each with its params record
// (kelm_params.hpp) and its handler. Without a warehouse (the kelm_production rule,
// provider_host/routing/serving_rules.hpp) every method is "unavailable". Then, for every
// method: its kind ("query" or "command"; otherwise "Production method kind does not match its
// operation."), params that are an object ("Missing params."), its record (any other fault of
// the keys or the schema version: "Unknown keys or unsupported production version."), and the
// handler, which checks the members in the order the method answers its faults, between the
// checks of the line's state. A name the family does not know is checked as a command, then
// "Unknown production method.". The share images answer every fault of the request alike
// (share_image_methods.hpp).
//
// Queries answer at once; the commands that change a line become tasks on the Unity lane
// (kelm_routes_state.hpp) and answer {schemaVersion, operation, runId, taskId}; the fit, capacity
// and saved-recipe commands answer within the request.
//
// The list and the recipe material plan run on the read workers, the share images on the
// document lane, and every other request waits for the document lane's pending requests: they
// may change what it reads. Handlers keep no state of their own (the routes' locks guard the
// lane), so they are safe on any of those threads. Declared here for the files that define the
// handlers by group: kelm_production_queries.cpp (queries), kelm_production_commands.cpp
// (commands), kelm_production.cpp (the binding, the release methods).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/families/kelm_production/kelm_params.hpp"
#include "provider_host/families/kelm_production/kelm_routes_state.hpp"
#include "provider_host/families/kelm_production/share_image_methods.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

// {"schemaVersion": "0.1"}: the start of every answer.
json::Object kelm_reply();

// A record of plain members as JSON.
template <typename T>
json::Value kelm_json(const T& record) {
  return core::cant_fail(json::to_value(record), "a record of plain members always writes");
}

class KelmProductionFamily final : public RouteModule {
 public:
  // `serving`: whether the family's rule is met; the routes come with it.
  KelmProductionFamily(std::shared_ptr<KelmProductionRoutes> routes, bool serving);
  void bind(RouteBinder& bind) override;

 private:
  bool available() const { return serving_; }
  KelmProductionRoutes& routes() const { return *routes_; }
  KelmValueResult unknown_method(const RouteCall& call) const;

  // "busy" "This line has work running or waiting." while the line is being created, runs or
  // waits on the lane.
  KelmDoneResult refuse_busy_line(std::string_view run_id) const;

  // Queries about lines and plans.
  KelmValueResult get(const RouteCall& call, KelmRunParams p) const;
  KelmValueResult list(const RouteCall& call, KelmNoParams p) const;
  KelmValueResult plan(const RouteCall& call, KelmPlanParams p) const;
  KelmValueResult list_fits(const RouteCall& call, KelmNoParams p) const;
  KelmValueResult preview_image(const RouteCall& call, KelmPreviewImageParams p) const;
  KelmValueResult recipe_material_plan(const RouteCall& call, KelmRecipeMaterialPlanParams p) const;
  KelmValueResult rollback_plan(const RouteCall& call, KelmRunParams p) const;
  KelmValueResult plan_lighting(const RouteCall& call, KelmRunParams p) const;
  KelmValueResult revision_plan(const RouteCall& call, KelmRevisionPlanParams p) const;
  KelmValueResult face_tracking_plan(const RouteCall& call, KelmFaceTrackingPlanParams p) const;
  KelmValueResult plan_outfit_removal(const RouteCall& call, KelmOutfitRemovalPlanParams p) const;
  KelmValueResult plan_texture_memory(const RouteCall& call, KelmTextureMemoryPlanParams p) const;
  // Queries about saved recipes.
  KelmValueResult list_recipes(const RouteCall& call, KelmNoParams p) const;
  KelmValueResult get_recipe(const RouteCall& call, KelmRecipeParams p) const;
  KelmValueResult recipe_image(const RouteCall& call, KelmRecipeParams p) const;
  KelmValueResult recipe_share_plan(const RouteCall& call, KelmRecipeParams p) const;
  KelmValueResult recipe_apply_plan(const RouteCall& call, KelmRecipeApplyPlanParams p) const;
  KelmValueResult preview_recipe_share(const RouteCall& call, KelmTextParams p) const;

  // Commands on the Unity lane.
  KelmValueResult open(const RouteCall& call, KelmRunParams p) const;
  KelmValueResult prepare(const RouteCall& call, KelmPrepareParams p) const;
  KelmValueResult prepare_recipe(const RouteCall& call, KelmPrepareRecipeParams p) const;
  KelmValueResult reinspect(const RouteCall& call, KelmRunParams p) const;
  KelmValueResult assemble(const RouteCall& call, KelmAssembleParams p) const;
  KelmValueResult apply_recipe(const RouteCall& call, KelmApplyRecipeParams p) const;
  KelmValueResult sdk_fix(const RouteCall& call, KelmSdkFixParams p) const;
  KelmValueResult set_optimizer(const RouteCall& call, KelmOptimizerParams p) const;
  KelmValueResult change_sources(const RouteCall& call, KelmChangeSourcesParams p) const;
  KelmValueResult rollback(const RouteCall& call, KelmRollbackParams p) const;
  KelmValueResult restore_revision(const RouteCall& call, KelmRestoreRevisionParams p) const;
  KelmValueResult apply_lighting(const RouteCall& call, KelmApplyLightingParams p) const;
  KelmValueResult apply_texture_memory(const RouteCall& call, KelmApplyTextureMemoryParams p) const;
  KelmValueResult face_tracking_patch(const RouteCall& call, KelmFaceTrackingPatchParams p) const;
  KelmValueResult remove_outfit(const RouteCall& call, KelmRemoveOutfitParams p) const;
  KelmValueResult close_editor(const RouteCall& call, KelmCloseEditorParams p) const;
  KelmValueResult delete_line(const RouteCall& call, KelmRunParams p) const;
  // Commands answered within the request.
  KelmValueResult save_fit(const RouteCall& call, KelmSaveFitParams p) const;
  KelmValueResult rename_fit(const RouteCall& call, KelmRenameFitParams p) const;
  KelmValueResult delete_fit(const RouteCall& call, KelmDeleteFitParams p) const;
  KelmValueResult set_capacity(const RouteCall& call, KelmCapacityParams p) const;
  KelmValueResult save_recipe(const RouteCall& call, KelmSaveRecipeParams p) const;
  KelmValueResult rename_recipe(const RouteCall& call, KelmRenameRecipeParams p) const;
  KelmValueResult delete_recipe(const RouteCall& call, KelmDeleteRecipeParams p) const;
  KelmValueResult import_recipe(const RouteCall& call, KelmTextParams p) const;
  KelmValueResult export_recipe(const RouteCall& call, KelmExportRecipeParams p) const;

  // The release methods, through the routes' release part.
  KelmValueResult release_state(const RouteCall& call, KelmRunParams p) const;
  KelmValueResult turntable_frame(const RouteCall& call, KelmTurntableFrameParams p) const;
  KelmValueResult upload(const RouteCall& call, KelmUploadParams p) const;
  KelmValueResult local_test(const RouteCall& call, KelmRunParams p) const;
  KelmValueResult bake_turntable(const RouteCall& call, KelmRunParams p) const;
  KelmValueResult start_release(const RouteCall& call, ReleaseCommand command, std::string run_id,
                                std::string avatar_name) const;

  // The steps the lane commands share (kelm_production_commands.cpp): Unity must not hold the
  // line's work project; the part behind the command must be built; the task goes on the lane.
  KelmDoneResult require_project_closed(std::string_view run_id) const;
  // The payload's correlationId when it is a text: the task's correlation id.
  static std::optional<std::string> correlation_id_of(const RouteCall& call);
  KelmValueResult submit(const RouteCall& call, const std::string& run_id, orchestrator::TaskBody body) const;

  std::shared_ptr<KelmProductionRoutes> routes_;
  bool serving_;
  KelmShareImageMethods share_images_;
};

// The family's factory (route_families.def): the routes of the facilities' Kelm production
// services, served by the kelm_production rule.
RouteModulePtr make_kelm_production_family(const RouteFacilities& facilities);

}  // namespace telvo::provider_host
