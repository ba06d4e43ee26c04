// The read side of the Kelm routes (kelm_production_queries.hpp) and the queries of the
// "kelm.production." family (kelm_production.hpp).
//
// Long because the family has eighteen query handlers, and a run read must first close the line
// tasks a crash interrupted and mark a run whose claimed work has no live task.
#include "provider_host/families/kelm_production/kelm_production_queries.hpp"

#include <algorithm>
#include <set>

#include "core/encoding.hpp"
#include "core/json_record.hpp"
#include "orchestrator/kelm_engine/assembly_plan.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_engine/rollback_flow.hpp"
#include "orchestrator/kelm_engine/run_durations.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/production_previews.hpp"
#include "orchestrator/kelm_recipe/recipe_lines.hpp"
#include "orchestrator/kelm_recipe/recipe_share_text.hpp"
#include "orchestrator/kelm_recipe/recipe_sharing.hpp"
#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/families/kelm_production/kelm_command_runner.hpp"
#include "provider_host/families/kelm_production/kelm_params.hpp"
#include "provider_host/families/kelm_production/kelm_production.hpp"
#include "provider_host/families/kelm_production/kelm_run_view.hpp"
#include "provider_host/families/kelm_production/route_entries.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::ProductionRun;

bool is_in_flight_phase(std::string_view phase) {
  return phase == "inspecting" || phase == "assembling" || phase == "preparing" || phase == "restoring";
}

bool claims_live_work(const ProductionRun& run) {
  return is_in_flight_phase(run.phase) || (!run.steps.empty() && run.steps.back().state == "running");
}

bool task_is_live(KelmProductionRoutes& routes, const std::string& task_id) {
  if (task_id.empty()) return false;
  auto status = routes.runtime().read_task_handle_status(task_id);
  // A task an earlier process left active is held by the runtime but runs nowhere: the line's
  // work is interrupted, not live (otherwise such a line would show its in-flight phase for ever).
  if (!status || status->must_stop) return false;
  using orchestrator::TaskState;
  switch (status->state) {
    case TaskState::queued:
    case TaskState::preparing:
    case TaskState::running:
    case TaskState::waiting_for_input:
    case TaskState::paused:
      return true;
    default:
      return false;
  }
}

// Admitted or lane work, or a live task. A broken lock counts as live work: nothing is changed.
bool has_live_work(const ProductionRun& run, KelmProductionRoutes& routes) {
  auto busy = is_run_busy(routes, run.run_id);
  if (!busy.has_value() || *busy) return true;
  return task_is_live(routes, run.task_id);
}

template <typename T>
json::Value json_list(const std::vector<T>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(kelm_json(item));
  return json::Value(std::move(out));
}

}  // namespace

ProductionRun check_run_needs_reinspect(const ProductionRun& run, KelmProductionRoutes& routes) {
  if (!claims_live_work(run) || has_live_work(run, routes)) return run;
  ProductionRun current = run;
  if (auto fresh = orchestrator::load_production_run(routes.service(), run.run_id); fresh.has_value()) {
    current = std::move(fresh).value();
    if (!claims_live_work(current) || has_live_work(current, routes)) return current;
  }
  if (is_in_flight_phase(current.phase)) current.phase = "inspect_required";
  if (!current.steps.empty() && current.steps.back().state == "running") current.steps.back().state = "interrupted";
  return current;
}

void close_interrupted_line_tasks(KelmProductionRoutes& routes) {
  orchestrator::TaskRuntime& runtime = routes.runtime();
  auto tasks = runtime.list_active_runtime_tasks();
  if (!tasks.has_value()) return;
  // Left active by an earlier process: must stop without a failed journal.
  std::set<std::string, std::less<>> left;
  for (const orchestrator::RuntimeTaskStatus& task : *tasks) {
    if (task.must_stop && !task.persistence_failed && orchestrator::is_active_state(task.state)) {
      left.insert(task.task_id);
    }
  }
  if (left.empty()) return;
  const auto finish = [&](const std::string& task_id, json::Value result) {
    left.erase(task_id);
    auto stored = runtime.store()->load_task(task_id);
    if (!stored.has_value() || !*stored) return;
    (void)runtime.finish_task_at_revision(task_id, (*stored)->revision, std::move(result));
  };
  const auto shown_result = [&routes](const ProductionRun& run) {
    const ProductionRun shown = check_run_needs_reinspect(run, routes);
    json::Value result = kelm_command_result(shown.run_id);
    result.as_object().insert("phase", json::Value(shown.phase));
    if (shown.recovery) result.as_object().insert("recovery", json::Value(*shown.recovery));
    return result;
  };
  auto runs = orchestrator::list_production_runs(routes.service());
  if (!runs.has_value()) return;
  for (const ProductionRun& run : *runs) {
    if (left.contains(run.task_id)) finish(run.task_id, shown_result(run));
  }
  if (left.empty()) return;
  auto records = runtime.store()->list_command_idempotency_keys(kKelmLaneCommandKind);
  if (!records.has_value()) return;
  for (const orchestrator::IdempotencyKeyRow& record : *records) {
    if (!left.contains(record.task_id)) continue;
    const std::string& run_id = record.request_fingerprint;
    auto line = orchestrator::load_production_run(routes.service(), run_id);
    finish(record.task_id, line.has_value() ? shown_result(*line) : kelm_command_result(run_id));
  }
}

json::Object png_image_object(std::string_view bytes) {
  json::Object out;
  out.insert("mediaType", json::Value("image/png"));
  out.insert("data", json::Value(core::base64_encode(bytes)));
  return out;
}

// ---- The family's queries -------------------------------------------------------------------

KelmValueResult KelmProductionFamily::get(const RouteCall&, KelmRunParams p) const {
  orchestrator::KelmProductionService& service = routes().service();
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY(ProductionRun stored, orchestrator::load_production_run(service, run_id));
  const ProductionRun run = check_run_needs_reinspect(stored, routes());
  std::optional<json::Value> progress;
  if (is_in_flight_phase(run.phase)) {
    TELVO_TRY(progress, orchestrator::read_run_progress(service, run));
  }
  const ReportedFitChanges fits = routes().installed().scene->read_reported_fit_changes(service, run);
  auto view = build_run_view(run);
  if (!view.has_value()) return unexpected(orchestrator::kelm_invariant_error(view.error()));
  json::Object out = std::move(view).value().as_object();
  out.remove("fitChanges");
  if (!fits.changes.empty()) out.insert("fitChanges", json_list(fits.changes));
  if (!fits.available.empty()) out.insert("availableFits", json_list(fits.available));
  TELVO_TRY(orchestrator::UsualDurations durations, orchestrator::usual_step_durations(service));
  json::Object usual;
  for (const auto& [key, seconds] : durations) usual.insert(key, json::Value(seconds));
  out.insert("usualDurations", json::Value(std::move(usual)));
  out.insert("progress", progress ? std::move(*progress) : json::Value());
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::list(const RouteCall&, KelmNoParams) const {
  orchestrator::KelmProductionService& service = routes().service();
  TELVO_TRY(UnityLaneStatus lane, list_lane_entries(routes()));
  TELVO_TRY(std::vector<ProductionRun> runs, orchestrator::list_production_runs(service));
  json::Array entries;
  entries.reserve(runs.size());
  for (const ProductionRun& run : runs) {
    entries.push_back(kelm_json(build_run_list_entry(check_run_needs_reinspect(run, routes()), service)));
  }
  TELVO_TRY(std::vector<orchestrator::ProductionSource> sources, orchestrator::list_production_sources(service));
  const std::vector<orchestrator::ProductionEditor> editors = orchestrator::list_unity_editors(service);
  json::Object out = kelm_reply();
  out.insert("sources", json_list(sources));
  out.insert("editors", json_list(editors));
  out.insert("runs", json::Value(std::move(entries)));
  out.insert("busy", json::Value(!lane.running.empty()));
  out.insert("capacity", json::Value(static_cast<std::uint64_t>(lane.capacity)));
  out.insert("running", json_list(lane.running));
  out.insert("queue", json_list(lane.queue));
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::plan(const RouteCall&, KelmPlanParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(refuse_busy_line(run_id));
  TELVO_TRY(orchestrator::AssemblySelection selection, read_selection(std::move(p.selection)));
  TELVO_TRY(ProductionRun stored, orchestrator::load_production_run(routes().service(), run_id));
  if (check_run_needs_reinspect(stored, routes()).phase == "inspect_required") {
    return unexpected(
        orchestrator::build_kelm_production_error(orchestrator::kelm_codes::inspect_required, "Reinspect interrupted work before planning."));
  }
  return orchestrator::build_assembly_plan(routes().service(), run_id, selection);
}

KelmValueResult KelmProductionFamily::list_fits(const RouteCall&, KelmNoParams) const {
  TELVO_TRY(std::vector<orchestrator::StoredFit> fits, routes().installed().scene->list_fits(routes().service()));
  json::Array entries;
  for (const orchestrator::StoredFit& fit : fits) entries.push_back(kelm_json(build_saved_fit_entry(fit)));
  json::Object out = kelm_reply();
  out.insert("fits", json::Value(std::move(entries)));
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::preview_image(const RouteCall&, KelmPreviewImageParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY(std::string path, read_preview_path(std::move(p.path)));
  TELVO_TRY(std::string bytes, orchestrator::read_production_preview(routes().service(), run_id, path));
  json::Object out = kelm_reply();
  out.insert("runId", json::Value(run_id));
  out.insert("path", json::Value(path));
  for (json::Member& member : png_image_object(bytes)) out.insert(member.key, std::move(member.value));
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::recipe_material_plan(const RouteCall&, KelmRecipeMaterialPlanParams p) const {
  TELVO_TRY(auto choices, read_material_choices(p.material_choices));
  TELVO_TRY(std::string recipe_id, required_text(std::move(p.recipe_id), "recipeId"));
  TELVO_TRY(json::Value plan,
            routes().installed().recipes->build_recipe_material_plan(routes().service(), recipe_id, choices));
  json::Object out = kelm_reply();
  out.insert("plan", std::move(plan));
  return json::Value(std::move(out));
}

// The planning queries refuse a busy line before they read further.

KelmValueResult KelmProductionFamily::rollback_plan(const RouteCall&, KelmRunParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(refuse_busy_line(run_id));
  return orchestrator::build_rollback_plan(routes().service(), run_id);
}

KelmValueResult KelmProductionFamily::plan_lighting(const RouteCall&, KelmRunParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(refuse_busy_line(run_id));
  return routes().installed().checks->plan_lighting(routes().service(), run_id);
}

KelmValueResult KelmProductionFamily::revision_plan(const RouteCall&, KelmRevisionPlanParams p) const {
  TELVO_TRY(std::string revision_id, read_revision_id(std::move(p.revision_id)));
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(refuse_busy_line(run_id));
  return routes().installed().checks->plan_revision_restore(routes().service(), run_id, revision_id);
}

KelmValueResult KelmProductionFamily::face_tracking_plan(const RouteCall&, KelmFaceTrackingPlanParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(refuse_busy_line(run_id));
  TELVO_TRY(std::string menu_id, required_text(std::move(p.menu_id), "menuId"));
  return routes().installed().scene->plan_face_tracking_patch(routes().service(), run_id, menu_id);
}

KelmValueResult KelmProductionFamily::plan_outfit_removal(const RouteCall&, KelmOutfitRemovalPlanParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(refuse_busy_line(run_id));
  TELVO_TRY(std::string source_id, read_outfit_source_id(std::move(p.source_id)));
  return routes().installed().scene->plan_outfit_removal(routes().service(), run_id, source_id);
}

KelmValueResult KelmProductionFamily::plan_texture_memory(const RouteCall&, KelmTextureMemoryPlanParams p) const {
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(refuse_busy_line(run_id));
  TELVO_TRY(orchestrator::TexturePlatform platform, read_texture_platform(p.platform));
  TELVO_TRY(orchestrator::TextureRank rank, read_target_rank(p.target_rank));
  return routes().installed().checks->plan_texture_memory(routes().service(), run_id, platform, rank);
}

// ---- Saved recipes ------------------------------------------------------------------------

KelmValueResult KelmProductionFamily::list_recipes(const RouteCall&, KelmNoParams) const {
  TELVO_TRY(std::vector<orchestrator::RecipeSummary> recipes,
            orchestrator::list_saved_recipes(orchestrator::saved_recipe_store_of(routes().service())));
  json::Array list;
  for (const auto& summary : recipes) list.push_back(kelm_json(summary));
  json::Object out = kelm_reply();
  out.insert("recipes", json::Value(std::move(list)));
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::get_recipe(const RouteCall&, KelmRecipeParams p) const {
  TELVO_TRY(std::string recipe_id, required_text(std::move(p.recipe_id), "recipeId"));
  TELVO_TRY(orchestrator::StoredRecipeDocument document,
            orchestrator::load_saved_recipe(orchestrator::saved_recipe_store_of(routes().service()), recipe_id));
  json::Object out = kelm_reply();
  out.insert("document", kelm_json(document));
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::recipe_image(const RouteCall&, KelmRecipeParams p) const {
  TELVO_TRY(std::string recipe_id, required_text(std::move(p.recipe_id), "recipeId"));
  TELVO_TRY(std::optional<std::string> image,
            orchestrator::read_recipe_image(orchestrator::saved_recipe_store_of(routes().service()), recipe_id));
  json::Object out = kelm_reply();
  out.insert("recipeId", json::Value(recipe_id));
  out.insert("image", image ? json::Value(png_image_object(*image)) : json::Value());
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::recipe_share_plan(const RouteCall&, KelmRecipeParams p) const {
  orchestrator::KelmProductionService& service = routes().service();
  TELVO_TRY(std::string recipe_id, required_text(std::move(p.recipe_id), "recipeId"));
  TELVO_TRY(orchestrator::RecipeSharePlan plan,
            orchestrator::build_recipe_share_plan(orchestrator::saved_recipe_store_of(service), service.unity_adapter(),
                                                  recipe_id));
  json::Object out = kelm_reply();
  out.insert("plan", kelm_json(plan));
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::recipe_apply_plan(const RouteCall&, KelmRecipeApplyPlanParams p) const {
  TELVO_TRY(auto choices, read_material_choices(p.material_choices));
  TELVO_TRY(std::optional<std::string> avatar, read_avatar_global_object_id(p.avatar_global_object_id));
  TELVO_TRY(std::string run_id, required_text(std::move(p.run_id), "runId"));
  TELVO_TRY_VOID(refuse_busy_line(run_id));
  TELVO_TRY(std::string recipe_id, required_text(std::move(p.recipe_id), "recipeId"));
  TELVO_TRY(json::Value plan, routes().installed().recipes->build_recipe_apply_plan(routes().service(), run_id, recipe_id,
                                                                                avatar, choices));
  json::Object out = kelm_reply();
  out.insert("plan", std::move(plan));
  return json::Value(std::move(out));
}

KelmValueResult KelmProductionFamily::preview_recipe_share(const RouteCall&, KelmTextParams p) const {
  TELVO_TRY(std::string text, required_text(std::move(p.text), "text"));
  TELVO_TRY(orchestrator::SharedRecipe shared, orchestrator::decode_recipe_share_text(text));
  json::Object out = kelm_reply();
  out.insert("document", kelm_json(shared));
  return json::Value(std::move(out));
}

}  // namespace telvo::provider_host
