// The one seam through which the Kelm production methods served by their own modules are
// answered: the version restore, lighting and texture-memory checks (KelmCheckMethods); saved
// fits, the face-tracking patch and outfit removal (KelmSceneMethods); the five release methods
// (KelmReleaseMethods); and the recipe operations (KelmRecipeMethods: material and apply plans,
// saving a line as a recipe, preparing a line from a recipe, applying one). The family's handlers
// run every check of their own first, then call the seam. The host installs each part's operations
// in the routes' KelmInstalledMethods at start-up (check_methods, scene_methods, release_methods,
// recipe_methods); the defaults here stay for routes built without them (tests): they answer
// "telvo.kelm_production.unavailable" (category "unavailable") from every operation, and a
// command is refused before anything is submitted while its part says its commands are not
// available.
//
// Threads: one object per part is shared by the dispatcher, the read workers and the lane tasks;
// implementations keep no state of their own or guard it themselves.
//
// Long because it declares every operation the seam carries, each with its default.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/fit_records.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_production/stored_fit_records.hpp"
#include "orchestrator/kelm_production/texture_records.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "provider_host/families/kelm_production/kelm_router_lists.hpp"

namespace telvo::orchestrator {
class KelmProductionService;
class TaskHandle;
}  // namespace telvo::orchestrator

namespace telvo::provider_host {

class KelmProductionRoutes;

using KelmValueResult = Result<json::Value, core::AppErrorV1>;
using KelmDoneResult = Result<void, core::AppErrorV1>;

// "telvo.kelm_production.unavailable", category unavailable, "errors.kelmProduction.unavailable",
// correlation id "kelm-production", recoverable, no parameters.
core::AppErrorV1 kelm_production_unavailable_error();

// Lighting, texture memory and version restore: planLighting, planTextureMemory, revisionPlan,
// applyLighting, applyTextureMemory, restoreRevision.
class KelmCheckMethods {
 public:
  virtual ~KelmCheckMethods() = default;
  // False: the three commands are answered unavailable before a task is submitted.
  virtual bool commands_available() const { return false; }
  // The path forms the family checks applyLighting's materials and applyTextureMemory's textures
  // by; the defaults are the shared asset-path rule (under "Assets/", clean components).
  virtual bool is_project_material_path(std::string_view path) const;
  virtual bool is_project_texture_path(std::string_view path) const;
  virtual KelmValueResult plan_lighting(orchestrator::KelmProductionService& service, std::string_view run_id);
  virtual KelmValueResult plan_texture_memory(orchestrator::KelmProductionService& service, std::string_view run_id,
                                              orchestrator::TexturePlatform platform,
                                              orchestrator::TextureRank target_rank);
  virtual KelmValueResult plan_revision_restore(orchestrator::KelmProductionService& service,
                                                std::string_view run_id, std::string_view revision_id);
  virtual KelmDoneResult apply_lighting_plan(orchestrator::KelmProductionService& service, std::string_view run_id,
                                             std::string_view plan_digest, std::span<const std::string> materials,
                                             const orchestrator::TaskHandle& task);
  virtual KelmDoneResult apply_texture_memory_plan(orchestrator::KelmProductionService& service,
                                                   std::string_view run_id, orchestrator::TexturePlatform platform,
                                                   orchestrator::TextureRank target_rank,
                                                   std::string_view plan_digest,
                                                   std::span<const std::string> textures,
                                                   const orchestrator::TaskHandle& task);
  virtual KelmDoneResult restore_revision(orchestrator::KelmProductionService& service, std::string_view run_id,
                                          std::string_view revision_id, std::string_view plan_digest,
                                          const orchestrator::TaskHandle& task);
};

// What a line's work project reports of its garments, for "kelm.production.get".
struct ReportedFitChanges {
  std::vector<FitChangesEntry> changes;          // "fitChanges", one per garment with changes
  std::vector<orchestrator::FitRef> available;   // "availableFits"
};

// Saved fits, the face-tracking patch and outfit removal: listFits, saveFit, renameFit,
// deleteFit, faceTrackingPlan, faceTrackingPatch, planOutfitRemoval, removeOutfit; and the fit
// changes that "kelm.production.get" shows.
class KelmSceneMethods {
 public:
  virtual ~KelmSceneMethods() = default;
  // False: faceTrackingPatch and removeOutfit are answered unavailable before a task is submitted.
  virtual bool commands_available() const { return false; }
  // Nothing reported by default.
  virtual ReportedFitChanges read_reported_fit_changes(orchestrator::KelmProductionService& service,
                                                       const orchestrator::ProductionRun& run);
  virtual Result<std::vector<orchestrator::StoredFit>, core::AppErrorV1> list_fits(
      orchestrator::KelmProductionService& service);
  virtual Result<orchestrator::StoredFit, core::AppErrorV1> save_fit(orchestrator::KelmProductionService& service,
                                                                     std::string_view run_id,
                                                                     std::string_view source_id, std::string_view name,
                                                                     std::string_view changes_digest);
  virtual Result<orchestrator::StoredFit, core::AppErrorV1> rename_saved_fit(
      orchestrator::KelmProductionService& service, std::string_view fit_id, std::string_view name);
  virtual KelmDoneResult delete_saved_fit(orchestrator::KelmProductionService& service, std::string_view fit_id);
  virtual KelmValueResult plan_face_tracking_patch(orchestrator::KelmProductionService& service,
                                                   std::string_view run_id, std::string_view menu_id);
  virtual KelmValueResult plan_outfit_removal(orchestrator::KelmProductionService& service, std::string_view run_id,
                                              std::string_view source_id);
  virtual KelmDoneResult apply_face_tracking_patch(orchestrator::KelmProductionService& service,
                                                   std::string_view run_id, std::string_view menu_id,
                                                   std::string_view plan_digest, bool confirm_trusted_code,
                                                   const orchestrator::TaskHandle& task);
  virtual KelmDoneResult remove_outfit(orchestrator::KelmProductionService& service, std::string_view run_id,
                                       std::string_view source_id, std::string_view plan_digest, bool confirmed,
                                       const orchestrator::TaskHandle& task);
};

// The three release commands, each bound to its own handler by the family.
enum class ReleaseCommand : std::uint8_t { upload, local_test, bake_turntable };

// The command's method name ("kelm.production.upload", ...), also the operation its receipt
// names.
std::string_view release_command_name(ReleaseCommand command);

// What a release command hands from its route to its task.
struct ReleaseTaskState {
  ReleaseCommand command = ReleaseCommand::upload;
  std::string run_id;
  std::string avatar_name;  // the upload's only
  std::optional<std::string> correlation_id;
  std::shared_ptr<orchestrator::KelmProductionService> service;
};

// The release methods "upload", "localTest", "bakeTurntable", "releaseState" and
// "turntableFrame", after the family has checked their params.
class KelmReleaseMethods {
 public:
  virtual ~KelmReleaseMethods() = default;
  // The line's release state and one frame (0 to 59) of its turntable.
  virtual KelmValueResult release_state(KelmProductionRoutes& routes, std::string_view run_id);
  virtual KelmValueResult turntable_frame(KelmProductionRoutes& routes, std::string_view run_id, std::uint32_t index);
  // upload, localTest, bakeTurntable (state.method): the command's own checks, then its task on
  // the Unity lane; the answer names the task. The state's service is the routes'.
  virtual KelmValueResult start_release_task(KelmProductionRoutes& routes, ReleaseTaskState state);
};

// Recipe plans and the commands that prepare a line from a recipe, apply one, or save a line as
// one: recipeMaterialPlan, recipeApplyPlan, saveRecipe, prepareRecipe, applyRecipe. Plans are
// answered as the values the family wraps.
class KelmRecipeMethods {
 public:
  virtual ~KelmRecipeMethods() = default;
  // False: prepareRecipe and applyRecipe are answered unavailable before a line is created or a
  // task submitted.
  virtual bool commands_available() const { return false; }
  virtual KelmValueResult build_recipe_material_plan(orchestrator::KelmProductionService& service,
                                                     std::string_view recipe_id,
                                                     const std::map<std::string, std::string>& material_choices);
  virtual KelmValueResult build_recipe_apply_plan(orchestrator::KelmProductionService& service,
                                                  std::string_view run_id, std::string_view recipe_id,
                                                  const std::optional<std::string>& avatar_global_object_id,
                                                  const std::map<std::string, std::string>& material_choices);
  virtual Result<orchestrator::StoredRecipeDocument, core::AppErrorV1> save_run_as_recipe(
      orchestrator::KelmProductionService& service, std::string_view run_id, std::string_view recipe_id,
      std::string_view title);
  virtual KelmDoneResult create_run_from_recipe(orchestrator::KelmProductionService& service,
                                                std::string_view run_id, std::string_view recipe_id,
                                                std::string_view editor_path,
                                                const std::map<std::string, std::string>& material_choices);
  virtual KelmDoneResult apply_recipe_to_run(orchestrator::KelmProductionService& service, std::string_view run_id,
                                             std::string_view recipe_id,
                                             const std::optional<std::string>& avatar_global_object_id,
                                             orchestrator::RecipeApplyChoice choice, std::string_view plan_digest,
                                             const std::map<std::string, std::string>& material_choices,
                                             bool recipe_differences_confirmed, const orchestrator::TaskHandle& task);
};

// The four method groups the host installs at start-up; each holds its default until then.
struct KelmInstalledMethods {
  std::shared_ptr<KelmCheckMethods> checks = std::make_shared<KelmCheckMethods>();
  std::shared_ptr<KelmSceneMethods> scene = std::make_shared<KelmSceneMethods>();
  std::shared_ptr<KelmReleaseMethods> release = std::make_shared<KelmReleaseMethods>();
  std::shared_ptr<KelmRecipeMethods> recipes = std::make_shared<KelmRecipeMethods>();
};

}  // namespace telvo::provider_host
