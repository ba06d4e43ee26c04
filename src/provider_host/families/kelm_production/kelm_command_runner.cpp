#include "provider_host/families/kelm_production/kelm_command_runner.hpp"

#include "orchestrator/kelm_engine/assembly_flow.hpp"
#include "orchestrator/kelm_engine/editor_close_flow.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/optimizer_flow.hpp"
#include "orchestrator/kelm_engine/prepare_flow.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_engine/rollback_flow.hpp"
#include "orchestrator/kelm_engine/sdk_fix_flow.hpp"
#include "orchestrator/kelm_engine/source_change_flow.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/line_deletion.hpp"
#include "provider_host/families/kelm_production/kelm_routes_state.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::TaskBodyOutcome;

// An input the intake guarantees for the method; missing, it is a broken invariant.
#define TELVO_REQUIRED(input, what) \
  if (!(input)) return unexpected(orchestrator::kelm_invariant_error(what))

}  // namespace

json::Value kelm_command_result(std::string_view run_id) {
  json::Object out;
  out.insert("schemaVersion", json::Value("0.1"));
  out.insert("operation", json::Value("kelm.production"));
  out.insert("runId", json::Value(std::string(run_id)));
  return json::Value(std::move(out));
}

TaskBodyOutcome run_kelm_production_command(KelmProductionCommand command, const orchestrator::TaskHandle& task) {
  // Holds the routes (and so the service) for the whole run; released when the command goes.
  const std::shared_ptr<KelmProductionRoutes> routes = std::move(command.routes);
  orchestrator::KelmProductionService& service = routes->service();
  const KelmLaterMethods& later = routes->later();
  const std::string& m = command.method;
  const std::string& run_id = command.run_id;
  const std::string digest = command.plan_digest.value_or("");

  if (m == "kelm.production.open") {
    TELVO_TRY(json::Value opened, orchestrator::open_run_in_unity(service, run_id, task));
    return std::optional<json::Value>(std::move(opened));
  }
  if (m == "kelm.production.closeEditor") {
    TELVO_TRY(json::Value closed, orchestrator::close_run_editor(service, run_id, true, task));
    return std::optional<json::Value>(std::move(closed));
  }
  Result<void, core::AppErrorV1> done;
  if (m == "kelm.production.prepare" || m == "kelm.production.prepareRecipe") {
    done = orchestrator::prepare_production_run(service, run_id, task);
  } else if (m == "kelm.production.reinspect") {
    done = orchestrator::reinspect_run(service, run_id, task);
  } else if (m == "kelm.production.assemble") {
    TELVO_REQUIRED(command.selection, "assemble selection validated");
    done = orchestrator::assemble_run(service, run_id, *command.selection, digest,
                                      command.recipe_differences_confirmed, task);
  } else if (m == "kelm.production.applyRecipe") {
    TELVO_REQUIRED(command.recipe_id, "Recipe application validated");
    done = later.recipes->apply_recipe_to_run(service, run_id, *command.recipe_id, command.avatar_global_object_id,
                                              command.choice, digest, command.material_choices,
                                              command.recipe_differences_confirmed, task);
  } else if (m == "kelm.production.sdkFix") {
    done = orchestrator::fix_run_with_sdk(service, run_id, command.fixes, task);
  } else if (m == "kelm.production.setOptimizer") {
    TELVO_REQUIRED(command.enabled, "validated optimizer setting");
    done = orchestrator::configure_run_optimizer(service, run_id, *command.enabled, task);
  } else if (m == "kelm.production.changeSources") {
    done = orchestrator::change_run_sources(service, run_id, std::move(command.sources), task);
  } else if (m == "kelm.production.rollback") {
    done = orchestrator::rollback_run(service, run_id, digest, command.pre_patch, task);
  } else if (m == "kelm.production.delete") {
    done = orchestrator::delete_production_run(service, run_id);
  } else if (m == "kelm.production.applyLighting") {
    done = later.checks->apply_lighting_plan(service, run_id, digest, command.materials, task);
  } else if (m == "kelm.production.applyTextureMemory") {
    TELVO_REQUIRED(command.platform && command.target_rank, "validated texture options");
    done = later.checks->apply_texture_memory_plan(service, run_id, *command.platform, *command.target_rank, digest,
                                                   command.textures, task);
  } else if (m == "kelm.production.restoreRevision") {
    TELVO_REQUIRED(command.revision_id, "version record identity validated");
    done = later.checks->restore_revision(service, run_id, *command.revision_id, digest, task);
  } else if (m == "kelm.production.faceTrackingPatch") {
    TELVO_REQUIRED(command.menu_id, "confirmed menu");
    done = later.scene->apply_face_tracking_patch(service, run_id, *command.menu_id, digest, true, task);
  } else if (m == "kelm.production.removeOutfit") {
    TELVO_REQUIRED(command.source_id, "confirmed outfit");
    done = later.scene->remove_outfit(service, run_id, *command.source_id, digest, true, task);
  } else {
    return unexpected(orchestrator::build_kelm_production_error("method_invalid", "Unknown production action."));
  }
  if (!done.has_value()) return unexpected(std::move(done).error());
  if (task.task_cancellation_requested()) return std::optional<json::Value>();
  return std::optional<json::Value>(kelm_command_result(run_id));
}

}  // namespace telvo::provider_host
