#include "provider_host/families/kelm_production/scene_methods.hpp"

#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_fits/saved_fits.hpp"
#include "orchestrator/kelm_scene_changes/face_tracking_patch.hpp"
#include "orchestrator/kelm_scene_changes/outfit_removal.hpp"
#include "provider_host/families/kelm_production/route_entries.hpp"

namespace telvo::provider_host {

using orchestrator::KelmProductionService;
using orchestrator::TaskHandle;

ReportedFitChanges KelmSceneOperations::read_reported_fit_changes(KelmProductionService& service,
                                                                  const orchestrator::ProductionRun& run) {
  orchestrator::ReportedFitChanges reported = orchestrator::read_reported_fit_changes(service.root(), run);
  ReportedFitChanges out;
  for (const orchestrator::GarmentFitChanges& changes : reported.changes) {
    out.changes.push_back(build_fit_changes_entry(run.run_id, changes));
  }
  out.available = std::move(reported.available_fits);
  return out;
}

Result<std::vector<orchestrator::StoredFit>, core::AppErrorV1> KelmSceneOperations::list_fits(
    KelmProductionService& service) {
  return orchestrator::handle_list_fits(service.root());
}

Result<orchestrator::StoredFit, core::AppErrorV1> KelmSceneOperations::save_fit(KelmProductionService& service,
                                                                                std::string_view run_id,
                                                                                std::string_view source_id,
                                                                                std::string_view name,
                                                                                std::string_view changes_digest) {
  return orchestrator::save_fit(service, run_id, source_id, name, changes_digest);
}

Result<orchestrator::StoredFit, core::AppErrorV1> KelmSceneOperations::rename_saved_fit(KelmProductionService& service,
                                                                                        std::string_view fit_id,
                                                                                        std::string_view name) {
  return orchestrator::rename_saved_fit(service.root(), service.clock(), fit_id, name);
}

KelmDoneResult KelmSceneOperations::delete_saved_fit(KelmProductionService& service, std::string_view fit_id) {
  return orchestrator::delete_saved_fit(service.root(), fit_id);
}

KelmValueResult KelmSceneOperations::plan_face_tracking_patch(KelmProductionService& service, std::string_view run_id,
                                                              std::string_view menu_id) {
  return orchestrator::plan_face_tracking_patch(service, run_id, menu_id);
}

KelmValueResult KelmSceneOperations::plan_outfit_removal(KelmProductionService& service, std::string_view run_id,
                                                         std::string_view source_id) {
  return orchestrator::plan_outfit_removal(service, run_id, source_id);
}

KelmDoneResult KelmSceneOperations::apply_face_tracking_patch(KelmProductionService& service, std::string_view run_id,
                                                              std::string_view menu_id, std::string_view plan_digest,
                                                              bool confirm_trusted_code, const TaskHandle& task) {
  return orchestrator::apply_face_tracking_patch(service, run_id, menu_id, plan_digest, confirm_trusted_code, task);
}

KelmDoneResult KelmSceneOperations::remove_outfit(KelmProductionService& service, std::string_view run_id,
                                                  std::string_view source_id, std::string_view plan_digest,
                                                  bool confirmed, const TaskHandle& task) {
  return orchestrator::remove_outfit(service, run_id, source_id, plan_digest, confirmed, task);
}

std::shared_ptr<KelmSceneMethods> make_kelm_scene_operations() { return std::make_shared<KelmSceneOperations>(); }

}  // namespace telvo::provider_host
