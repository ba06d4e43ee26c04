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
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/families/kelm_production/kelm_command_runner.hpp"
#include "provider_host/families/kelm_production/kelm_params.hpp"
#include "provider_host/families/kelm_production/kelm_production_router.hpp"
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

json::Value to_json(const auto& record) {
  return core::cant_fail(json::to_value(record), "a record of plain members always writes");
}

template <typename T>
json::Value json_list(const std::vector<T>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(to_json(item));
  return json::Value(std::move(out));
}

json::Object reply() {
  json::Object out;
  out.insert("schemaVersion", json::Value("0.1"));
  return out;
}

Result<bool, core::AppErrorV1> refuse_busy_line(KelmProductionRoutes& routes, std::string_view run_id) {
  TELVO_TRY(const bool busy, is_run_busy(routes, run_id));
  if (busy) {
    return unexpected(orchestrator::build_kelm_production_error("busy", "This line has work running or waiting."));
  }
  return false;
}

KelmValueResult get_line(KelmProductionRoutes& routes, const KelmRequest& request) {
  orchestrator::KelmProductionService& service = routes.service();
  TELVO_TRY(std::string run_id, read_required_text_param(request.params, "runId"));
  TELVO_TRY(ProductionRun stored, orchestrator::load_production_run(service, run_id));
  const ProductionRun run = check_run_needs_reinspect(stored, routes);
  std::optional<json::Value> progress;
  if (is_in_flight_phase(run.phase)) {
    TELVO_TRY(progress, orchestrator::read_run_progress(service, run));
  }
  const ReportedFitChanges fits = routes.later().scene->read_reported_fit_changes(service, run);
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

KelmValueResult list_lines(KelmProductionRoutes& routes) {
  orchestrator::KelmProductionService& service = routes.service();
  TELVO_TRY(UnityLaneStatus lane, list_lane_entries(routes));
  TELVO_TRY(std::vector<ProductionRun> runs, orchestrator::list_production_runs(service));
  json::Array entries;
  entries.reserve(runs.size());
  for (const ProductionRun& run : runs) {
    entries.push_back(to_json(build_run_list_entry(check_run_needs_reinspect(run, routes), service)));
  }
  TELVO_TRY(std::vector<orchestrator::ProductionSource> sources, orchestrator::list_production_sources(service));
  const std::vector<orchestrator::ProductionEditor> editors = orchestrator::list_unity_editors(service);
  json::Object out = reply();
  out.insert("sources", json_list(sources));
  out.insert("editors", json_list(editors));
  out.insert("runs", json::Value(std::move(entries)));
  out.insert("busy", json::Value(!lane.running.empty()));
  out.insert("capacity", json::Value(static_cast<std::uint64_t>(lane.capacity)));
  out.insert("running", json_list(lane.running));
  out.insert("queue", json_list(lane.queue));
  return json::Value(std::move(out));
}

KelmValueResult plan_assembly(KelmProductionRoutes& routes, const KelmRequest& request) {
  TELVO_TRY(std::string run_id, read_required_text_param(request.params, "runId"));
  TELVO_TRY_VOID(refuse_busy_line(routes, run_id));
  TELVO_TRY(orchestrator::AssemblySelection selection, read_selection(request.params));
  TELVO_TRY(ProductionRun stored, orchestrator::load_production_run(routes.service(), run_id));
  if (check_run_needs_reinspect(stored, routes).phase == "inspect_required") {
    return unexpected(
        orchestrator::build_kelm_production_error("inspect_required", "Reinspect interrupted work before planning."));
  }
  return orchestrator::build_assembly_plan(routes.service(), run_id, selection);
}

KelmValueResult list_fits(KelmProductionRoutes& routes) {
  TELVO_TRY(std::vector<orchestrator::StoredFit> fits, routes.later().scene->list_fits(routes.service()));
  json::Array entries;
  for (const orchestrator::StoredFit& fit : fits) entries.push_back(to_json(build_saved_fit_entry(fit)));
  json::Object out = reply();
  out.insert("fits", json::Value(std::move(entries)));
  return json::Value(std::move(out));
}

KelmValueResult preview_image(KelmProductionRoutes& routes, const KelmRequest& request) {
  TELVO_TRY(std::string run_id, read_required_text_param(request.params, "runId"));
  TELVO_TRY(std::string path, read_preview_path(request.params));
  TELVO_TRY(std::string bytes, orchestrator::read_production_preview(routes.service(), run_id, path));
  json::Object out = reply();
  out.insert("runId", json::Value(run_id));
  out.insert("path", json::Value(path));
  for (json::Member& member : png_image_object(bytes)) out.insert(member.key, std::move(member.value));
  return json::Value(std::move(out));
}

KelmValueResult recipe_material_plan(KelmProductionRoutes& routes, const KelmRequest& request) {
  TELVO_TRY(std::string recipe_id, read_required_text_param(request.params, "recipeId"));
  TELVO_TRY(json::Value plan, routes.later().recipes->build_recipe_material_plan(routes.service(), recipe_id,
                                                                                 request.material_choices));
  json::Object out = reply();
  out.insert("plan", std::move(plan));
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
  auto runs = orchestrator::list_production_runs(routes.service());
  if (!runs.has_value()) return;
  for (const ProductionRun& run : *runs) {
    if (!left.contains(run.task_id)) continue;
    auto stored = runtime.store()->load_task(run.task_id);
    if (!stored.has_value() || !*stored) continue;
    const ProductionRun shown = check_run_needs_reinspect(run, routes);
    json::Value result = kelm_command_result(shown.run_id);
    result.as_object().insert("phase", json::Value(shown.phase));
    if (shown.recovery) result.as_object().insert("recovery", json::Value(*shown.recovery));
    (void)runtime.finish_task_at_revision(run.task_id, (*stored)->revision, std::move(result));
  }
}

json::Object png_image_object(std::string_view bytes) {
  json::Object out;
  out.insert("mediaType", json::Value("image/png"));
  out.insert("data", json::Value(core::base64_encode(bytes)));
  return out;
}

KelmValueResult answer_kelm_production_query(KelmProductionRoutes& routes, const KelmRequest& request) {
  const std::string_view verb = std::string_view(request.method).substr(std::string_view("kelm.production.").size());
  const json::Object& params = request.params;
  orchestrator::KelmProductionService& service = routes.service();
  const KelmLaterMethods& later = routes.later();
  if (verb == "get") return get_line(routes, request);
  if (verb == "list") return list_lines(routes);
  if (verb == "plan") return plan_assembly(routes, request);
  if (verb == "listFits") return list_fits(routes);
  if (verb == "previewImage") return preview_image(routes, request);
  if (verb == "recipeMaterialPlan") return recipe_material_plan(routes, request);
  // The planning queries refuse a busy line before they read further.
  TELVO_TRY(std::string run_id, read_required_text_param(params, "runId"));
  TELVO_TRY_VOID(refuse_busy_line(routes, run_id));
  if (verb == "rollbackPlan") return orchestrator::build_rollback_plan(service, run_id);
  if (verb == "planLighting") return later.checks->plan_lighting(service, run_id);
  if (verb == "revisionPlan") return later.checks->plan_revision_restore(service, run_id, *request.revision_id);
  if (verb == "faceTrackingPlan") {
    TELVO_TRY(std::string menu_id, read_required_text_param(params, "menuId"));
    return later.scene->plan_face_tracking_patch(service, run_id, menu_id);
  }
  if (verb == "planOutfitRemoval") {
    TELVO_TRY(std::string source_id, read_outfit_source_id(params));
    return later.scene->plan_outfit_removal(service, run_id, source_id);
  }
  if (verb == "planTextureMemory") {
    TELVO_TRY(orchestrator::TexturePlatform platform, read_texture_platform(params));
    TELVO_TRY(orchestrator::TextureRank rank, read_target_rank(params));
    return later.checks->plan_texture_memory(service, run_id, platform, rank);
  }
  return unexpected(orchestrator::build_kelm_production_error("method_invalid", "Unknown production method."));
}

}  // namespace telvo::provider_host
