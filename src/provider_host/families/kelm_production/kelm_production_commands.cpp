// The command intake of the Kelm router: lane commands become tasks on the Unity lane; the fit,
// capacity and saved-recipe commands answer within the request.
#include <algorithm>

#include "core/json_record.hpp"
#include "orchestrator/kelm_engine/prepare_flow.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_engine/rollback_flow.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"
#include "orchestrator/kelm_production/selection_validation.hpp"
#include "orchestrator/kelm_recipe/recipe_origins.hpp"
#include "orchestrator/kelm_recipe/recipe_share_text.hpp"
#include "orchestrator/kelm_recipe/recipe_sharing.hpp"
#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"
#include "provider_host/families/kelm_production/kelm_command_runner.hpp"
#include "provider_host/families/kelm_production/kelm_params.hpp"
#include "provider_host/families/kelm_production/kelm_production_queries.hpp"
#include "provider_host/families/kelm_production/kelm_production_router.hpp"
#include "provider_host/families/kelm_production/kelm_share_routes.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::KelmProductionService;

std::string_view verb_of(const KelmRequest& request) {
  return std::string_view(request.method).substr(std::string_view("kelm.production.").size());
}

json::Object reply() {
  json::Object out;
  out.insert("schemaVersion", json::Value("0.1"));
  return out;
}

json::Value to_json(const auto& record) {
  return core::cant_fail(json::to_value(record), "a record of plain members always writes");
}

Unexpected<core::AppErrorV1> busy(std::string message) {
  return unexpected(orchestrator::build_kelm_production_error("busy", std::move(message)));
}

Result<void, core::AppErrorV1> refuse_busy_line(KelmProductionRoutes& routes, std::string_view run_id) {
  TELVO_TRY(const bool is_busy, is_run_busy(routes, run_id));
  if (is_busy) return busy("This line has work running or waiting.");
  return {};
}

orchestrator::SavedRecipeStore saved_recipes(KelmProductionService& service) {
  return orchestrator::SavedRecipeStore{service.root(), [&service] { return service.clock().now_timestamp(); }};
}

bool needs_closed_project(std::string_view verb) {
  static constexpr std::string_view kVerbs[] = {"sdkFix",        "delete",        "assemble",      "rollback",
                                                "reinspect",     "applyRecipe",   "setOptimizer",  "removeOutfit",
                                                "changeSources", "applyLighting", "restoreRevision", "faceTrackingPatch",
                                                "applyTextureMemory"};
  return std::find(std::begin(kVerbs), std::end(kVerbs), verb) != std::end(kVerbs);
}

// Whether the operations behind the command are built; unavailable ones are refused before
// anything is created or submitted.
Result<void, core::AppErrorV1> require_available(const KelmLaterMethods& later, std::string_view verb) {
  bool available = true;
  if (verb == "applyLighting" || verb == "applyTextureMemory" || verb == "restoreRevision") {
    available = later.checks->commands_available();
  } else if (verb == "faceTrackingPatch" || verb == "removeOutfit") {
    available = later.scene->commands_available();
  } else if (verb == "prepareRecipe" || verb == "applyRecipe") {
    available = later.recipes->commands_available();
  }
  if (!available) return unexpected(kelm_production_unavailable_error());
  return {};
}

}  // namespace

KelmValueResult answer_kelm_lane_command(KelmProductionRoutes& routes, const KelmRequest& request) {
  const std::string_view verb = verb_of(request);
  const json::Object& params = request.params;
  KelmProductionService& service = routes.service();
  const KelmLaterMethods& later = routes.later();
  KelmProductionCommand command;
  command.method = request.method;
  command.plan_digest = request.plan_digest;
  command.material_choices = request.material_choices;
  command.recipe_differences_confirmed = request.recipe_differences_confirmed;
  command.avatar_global_object_id = request.avatar_global_object_id;
  command.revision_id = request.revision_id;

  // 1. Early parameters.
  if (verb == "removeOutfit") {
    TELVO_TRY(std::string source_id, read_outfit_source_id(params));
    command.source_id = std::move(source_id);
    TELVO_TRY_VOID(require_removal_confirmed(params));
  }
  if (verb == "applyTextureMemory") {
    TELVO_TRY(command.platform, read_texture_platform(params));
    TELVO_TRY(command.target_rank, read_target_rank(params));
  }
  // 2. The line: created for the two prepare methods, under an admission guard held until the
  // request has been answered.
  std::optional<AdmissionGuard> admitted;
  if (verb == "prepare") {
    TELVO_TRY(std::vector<orchestrator::SourceChoice> sources, read_source_choices(params));
    command.run_id = "n3-" + new_share_artifact_uuid();
    TELVO_TRY(AdmissionGuard guard, admit_run(routes, command.run_id));
    admitted.emplace(std::move(guard));
    TELVO_TRY(std::string editor_path, read_required_text_param(params, "editorPath"));
    TELVO_TRY_VOID(orchestrator::create_production_run(service, command.run_id, std::move(sources), editor_path));
  } else if (verb == "prepareRecipe") {
    TELVO_TRY_VOID(require_available(later, verb));
    command.run_id = "n3-" + new_share_artifact_uuid();
    TELVO_TRY(AdmissionGuard guard, admit_run(routes, command.run_id));
    admitted.emplace(std::move(guard));
    TELVO_TRY(std::string recipe_id, read_required_text_param(params, "recipeId"));
    TELVO_TRY(std::string editor_path, read_required_text_param(params, "editorPath"));
    TELVO_TRY_VOID(later.recipes->create_run_from_recipe(service, command.run_id, recipe_id, editor_path,
                                                         request.material_choices));
  } else {
    TELVO_TRY(command.run_id, read_required_text_param(params, "runId"));
  }
  // 3. On an idle lane an open is checked now; otherwise the task checks it when its turn comes.
  if (verb == "open") {
    TELVO_TRY(const bool idle, routes.lane().lane_is_idle());
    if (idle) {
      TELVO_TRY_VOID(orchestrator::require_sdk_handoff_ready(service, command.run_id));
    }
  }
  // 4. Unity must not hold the line's work project.
  if (needs_closed_project(verb)) {
    TELVO_TRY_VOID(orchestrator::require_run_project_closed(service, command.run_id));
  }
  // 5.
  if (verb == "delete") {
    TELVO_TRY_VOID(refuse_busy_line(routes, command.run_id));
  }
  // 6. Late parameters.
  if (verb == "changeSources") {
    TELVO_TRY(command.sources, read_source_choices(params));
    TELVO_TRY_VOID(orchestrator::validate_production_sources(command.sources));
  }
  if (verb == "assemble") {
    TELVO_TRY(orchestrator::AssemblySelection selection, read_selection(params));
    command.selection = std::move(selection);
  }
  if (verb == "applyRecipe") {
    TELVO_TRY(command.choice, read_apply_choice(params));
    TELVO_TRY(std::string recipe_id, read_required_text_param(params, "recipeId"));
    command.recipe_id = std::move(recipe_id);
  }
  if (verb == "sdkFix") {
    TELVO_TRY(command.fixes, read_sdk_fixes(params));
  }
  if (verb == "setOptimizer") {
    TELVO_TRY(const bool enabled, read_optimizer_enabled(params));
    command.enabled = enabled;
  }
  if (verb == "faceTrackingPatch") {
    TELVO_TRY(std::string menu, read_confirmed_menu(params));
    command.menu_id = std::move(menu);
  }
  if (verb == "applyLighting") {
    const auto& checks = *later.checks;
    TELVO_TRY(command.materials,
              read_review_materials(params, [&checks](std::string_view p) { return checks.is_project_material_path(p); }));
  }
  if (verb == "applyTextureMemory") {
    const auto& checks = *later.checks;
    TELVO_TRY(command.textures,
              read_review_textures(params, [&checks](std::string_view p) { return checks.is_project_texture_path(p); }));
  }
  if (verb == "rollback") {
    const json::Value* target = params.find("target");
    std::optional<std::string_view> text;
    if (target != nullptr && target->is_string()) text = target->as_string();
    TELVO_TRY(command.pre_patch, orchestrator::parse_restore_target(text));
  }
  // Operations not built yet: nothing is submitted.
  TELVO_TRY_VOID(require_available(later, verb));
  // 7. Capture and submit.
  orchestrator::TaskSpec task;
  if (const json::Value* correlation = request.payload.get("correlationId");
      correlation != nullptr && correlation->is_string()) {
    task.correlation_id = correlation->as_string();
  }
  command.routes = routes.shared_from_this();
  const std::string run_id = command.run_id;
  task.body = [command = std::move(command)](const orchestrator::TaskHandle& handle) {
    return run_kelm_production_command(command, handle);
  };
  TELVO_TRY(orchestrator::CommandAcceptedV1 accepted, admit_lane_operation(routes, std::move(task), run_id, request.method));
  json::Object out = reply();
  out.insert("operation", json::Value(request.method));
  out.insert("runId", json::Value(run_id));
  out.insert("taskId", json::Value(accepted.task_id));
  return json::Value(std::move(out));
}

KelmValueResult answer_kelm_store_command(KelmProductionRoutes& routes, const KelmRequest& request) {
  const std::string_view verb = verb_of(request);
  const json::Object& params = request.params;
  KelmProductionService& service = routes.service();
  KelmSceneMethods& scene = *routes.later().scene;
  json::Object out = reply();
  if (verb == "saveFit") {
    TELVO_TRY(std::string run_id, read_required_text_param(params, "runId"));
    TELVO_TRY_VOID(refuse_busy_line(routes, run_id));
    TELVO_TRY(std::string source_id, read_required_text_param(params, "sourceId"));
    TELVO_TRY(orchestrator::StoredFit fit,
              scene.save_fit(service, run_id, source_id, *request.fit_name, *request.changes_digest));
    out.insert("fitId", json::Value(fit.fit_id));
    out.insert("name", json::Value(fit.name));
    out.insert("createdAt", json::Value(fit.created_at));
    out.insert("updatedAt", json::Value(fit.updated_at));
  } else if (verb == "renameFit") {
    TELVO_TRY(orchestrator::StoredFit fit, scene.rename_saved_fit(service, *request.fit_id, *request.fit_name));
    out.insert("fitId", json::Value(fit.fit_id));
    out.insert("name", json::Value(fit.name));
  } else if (verb == "deleteFit") {
    TELVO_TRY_VOID(scene.delete_saved_fit(service, *request.fit_id));
    out.insert("fitId", json::Value(*request.fit_id));
  } else {
    TELVO_TRY(const std::uint64_t capacity, read_capacity(params));
    TELVO_TRY_VOID(set_unity_lane_capacity(routes, capacity));
    out.insert("capacity", json::Value(capacity));
  }
  return json::Value(std::move(out));
}

KelmValueResult answer_kelm_recipe_query(KelmProductionRoutes& routes, const KelmRequest& request) {
  const std::string_view verb = verb_of(request);
  const json::Object& params = request.params;
  KelmProductionService& service = routes.service();
  const orchestrator::SavedRecipeStore store = saved_recipes(service);
  json::Object out = reply();
  if (verb == "listRecipes") {
    TELVO_TRY(std::vector<orchestrator::RecipeSummary> recipes, orchestrator::list_saved_recipes(store));
    json::Array list;
    for (const auto& summary : recipes) list.push_back(to_json(summary));
    out.insert("recipes", json::Value(std::move(list)));
    return json::Value(std::move(out));
  }
  if (verb == "previewRecipeShare") {
    TELVO_TRY(std::string text, read_required_text_param(params, "text"));
    TELVO_TRY(orchestrator::SharedRecipe shared, orchestrator::decode_recipe_share_text(text));
    out.insert("document", to_json(shared));
    return json::Value(std::move(out));
  }
  if (verb == "recipeApplyPlan") {
    TELVO_TRY(std::string run_id, read_required_text_param(params, "runId"));
    TELVO_TRY_VOID(refuse_busy_line(routes, run_id));
    TELVO_TRY(std::string recipe_id, read_required_text_param(params, "recipeId"));
    TELVO_TRY(json::Value plan, routes.later().recipes->build_recipe_apply_plan(
                                    service, run_id, recipe_id, request.avatar_global_object_id,
                                    request.material_choices));
    out.insert("plan", std::move(plan));
    return json::Value(std::move(out));
  }
  TELVO_TRY(std::string recipe_id, read_required_text_param(params, "recipeId"));
  if (verb == "getRecipe") {
    TELVO_TRY(orchestrator::StoredRecipeDocument document, orchestrator::load_saved_recipe(store, recipe_id));
    out.insert("document", to_json(document));
  } else if (verb == "recipeImage") {
    TELVO_TRY(std::optional<std::string> image, orchestrator::read_recipe_image(store, recipe_id));
    out.insert("recipeId", json::Value(recipe_id));
    out.insert("image", image ? json::Value(png_image_object(*image)) : json::Value());
  } else {
    TELVO_TRY(orchestrator::RecipeSharePlan plan,
              orchestrator::build_recipe_share_plan(store, service.unity_adapter(), recipe_id));
    out.insert("plan", to_json(plan));
  }
  return json::Value(std::move(out));
}

KelmValueResult answer_kelm_recipe_command(KelmProductionRoutes& routes, const KelmRequest& request) {
  TELVO_TRY(const bool idle, routes.lane().lane_is_idle());
  if (!idle) return busy("Wait for the current production operation to finish.");
  const std::string_view verb = verb_of(request);
  const json::Object& params = request.params;
  KelmProductionService& service = routes.service();
  const orchestrator::SavedRecipeStore store = saved_recipes(service);
  json::Object out = reply();
  if (verb == "saveRecipe") {
    const std::string recipe_id = "recipe-" + new_share_artifact_uuid();
    TELVO_TRY(std::string run_id, read_required_text_param(params, "runId"));
    TELVO_TRY(std::string title, read_required_text_param(params, "title"));
    TELVO_TRY(orchestrator::StoredRecipeDocument document,
              routes.later().recipes->save_run_as_recipe(service, run_id, recipe_id, title));
    out.insert("document", to_json(document));
  } else if (verb == "renameRecipe") {
    TELVO_TRY(std::string recipe_id, read_required_text_param(params, "recipeId"));
    TELVO_TRY(const std::uint64_t revision, read_expected_revision(params));
    TELVO_TRY(std::string title, read_required_text_param(params, "title"));
    TELVO_TRY(orchestrator::StoredRecipeDocument document,
              orchestrator::rename_saved_recipe(store, recipe_id, revision, title));
    out.insert("document", to_json(document));
  } else if (verb == "deleteRecipe") {
    TELVO_TRY(std::string recipe_id, read_required_text_param(params, "recipeId"));
    TELVO_TRY(const std::uint64_t revision, read_expected_revision(params));
    const orchestrator::LineLoader load_line = [&service](std::string_view run_id) {
      return orchestrator::load_production_run(service, run_id);
    };
    TELVO_TRY_VOID(orchestrator::delete_saved_recipe(store, load_line, recipe_id, revision));
    out.insert("recipeId", json::Value(recipe_id));
    out.insert("deleted", json::Value(true));
  } else if (verb == "importRecipe") {
    TELVO_TRY(std::string text, read_required_text_param(params, "text"));
    TELVO_TRY(orchestrator::StoredRecipeDocument document, orchestrator::import_shared_recipe(store, text));
    out.insert("document", to_json(document));
  } else {
    TELVO_TRY(auto sources, read_recipe_sources(params));
    TELVO_TRY(std::string recipe_id, read_required_text_param(params, "recipeId"));
    TELVO_TRY(std::string digest, read_required_text_param(params, "planDigest"));
    TELVO_TRY(orchestrator::RecipeShareExport shared,
              orchestrator::export_recipe_share(store, service.unity_adapter(), recipe_id, digest, sources));
    out.insert("export", to_json(shared));
  }
  return json::Value(std::move(out));
}

}  // namespace telvo::provider_host
