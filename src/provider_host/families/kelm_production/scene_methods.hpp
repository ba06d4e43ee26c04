// Saved fits, the face-tracking creator patch and outfit removal behind the Kelm routes: the
// scene part of the routes' installed-methods seam, and the fit changes that "kelm.production.get"
// shows. The family has checked every parameter before these run; plans and fit operations run
// on the request path, the patch and the removal as tasks on the line's Unity lane.
//
// Threads: one object is shared by the dispatcher, the read workers and the lane tasks; it keeps
// no state.
#pragma once

#include <memory>

#include "provider_host/families/kelm_production/installed_methods.hpp"

namespace telvo::provider_host {

class KelmSceneOperations final : public KelmSceneMethods {
 public:
  bool commands_available() const override { return true; }
  ReportedFitChanges read_reported_fit_changes(orchestrator::KelmProductionService& service,
                                               const orchestrator::ProductionRun& run) override;
  Result<std::vector<orchestrator::StoredFit>, core::AppErrorV1> list_fits(
      orchestrator::KelmProductionService& service) override;
  Result<orchestrator::StoredFit, core::AppErrorV1> save_fit(orchestrator::KelmProductionService& service,
                                                             std::string_view run_id, std::string_view source_id,
                                                             std::string_view name,
                                                             std::string_view changes_digest) override;
  Result<orchestrator::StoredFit, core::AppErrorV1> rename_saved_fit(orchestrator::KelmProductionService& service,
                                                                     std::string_view fit_id,
                                                                     std::string_view name) override;
  KelmDoneResult delete_saved_fit(orchestrator::KelmProductionService& service, std::string_view fit_id) override;
  KelmValueResult plan_face_tracking_patch(orchestrator::KelmProductionService& service, std::string_view run_id,
                                           std::string_view menu_id) override;
  KelmValueResult plan_outfit_removal(orchestrator::KelmProductionService& service, std::string_view run_id,
                                      std::string_view source_id) override;
  KelmDoneResult apply_face_tracking_patch(orchestrator::KelmProductionService& service, std::string_view run_id,
                                           std::string_view menu_id, std::string_view plan_digest,
                                           bool confirm_trusted_code, const orchestrator::TaskHandle& task) override;
  KelmDoneResult remove_outfit(orchestrator::KelmProductionService& service, std::string_view run_id,
                               std::string_view source_id, std::string_view plan_digest, bool confirmed,
                               const orchestrator::TaskHandle& task) override;
};

// What the host puts into the routes' KelmInstalledMethods::scene at start-up.
std::shared_ptr<KelmSceneMethods> make_kelm_scene_operations();

}  // namespace telvo::provider_host
