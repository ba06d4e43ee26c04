// The one door of Kelm production to the Unity editor, the managed work project and the library
// of material packages. The operations are declared in their fixed slot order (0 to 31), then
// slot 32, the fingerprint that does not refuse while Unity holds the project (the save-and-close
// flow fingerprints a project that the editor keeps open on purpose).
//
// Every failure is a Kelm production error (`build_kelm_production_error`): the adapter turns a
// failed Unity run into the error's detail, so its callers never see a bridge error. "project_open"
// is the answer of every operation that reads or changes the project tree while an editor holds it.
//
// Threads: one adapter object is shared by every production task and query thread; each
// operation blocks its caller. Bridge operations report Unity's progress and ask for the task's
// cancellation through the running step's UnityStepContext; the long interactive jobs (open,
// close, upload, local test) ask the task itself.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/kelm_adapter_records.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/production_source.hpp"
#include "orchestrator/kelm_production/recipe_plan_records.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_production/removal_records.hpp"

namespace telvo::orchestrator {

class TaskHandle;
class UnityStepContext;

template <typename T>
using KelmResult = Result<T, core::AppErrorV1>;

class KelmUnityAdapter {
 public:
  virtual ~KelmUnityAdapter() = default;

  // 0: the library's Unity packages that can serve as sources.
  virtual KelmResult<std::vector<ProductionSource>> list_local_production_sources() = 0;
  // 1: material id -> sourceId of the local source whose package has exactly the material's digest.
  virtual KelmResult<std::map<std::string, std::string>> check_recipe_material_sources(
      std::span<const RecipeMaterial> materials) = 0;
  // 2: one resolution per recipe material over the library's verified candidates.
  virtual KelmResult<std::vector<RecipeMaterialResolution>> find_recipe_material_candidates(
      const ProductionRecipe& recipe, const std::map<std::string, std::string>& choices) = 0;
  // 3: the shop name of a BOOTH product in the local catalog, or none.
  virtual KelmResult<std::optional<std::string>> look_up_library_product(std::string_view product_id) = 0;
  // 4: material id -> BOOTH product numbers of the matching original library copies.
  virtual KelmResult<std::map<std::string, std::vector<std::string>>> identify_imported_material(
      std::span<const RecipeMaterial> materials, const std::map<std::string, std::string>& source_ids) = 0;
  // 5: the accepted Unity editors on this machine (never fails; may be empty).
  virtual std::vector<ProductionEditor> list_production_editors() = 0;
  // 6: the verified editor at `path`, or "editor_unavailable".
  virtual KelmResult<ProductionEditor> select_production_editor(std::string_view path) = 0;
  // 7: the managed work project at the run's projectRoot ("project_exists" when it is there).
  virtual KelmResult<void> create_work_project(const ProductionRun& run, const TaskHandle& task) = 0;
  // 8: the run's chosen materials imported; one prepared source per choice, in choice order.
  virtual KelmResult<std::vector<PreparedSource>> import_materials(const ProductionRun& run,
                                                                   const TaskHandle& task) = 0;
  // 9: the same, replacing what the earlier import of `previous` brought.
  virtual KelmResult<std::vector<PreparedSource>> import_chosen_materials(const ProductionRun& run,
                                                                          std::span<const PreparedSource> previous,
                                                                          const TaskHandle& task) = 0;
  // 10: removes the generated work assets (Assets/TELVO).
  virtual KelmResult<void> rebuild_work_folder(const ProductionRun& run) = 0;
  // 11: the prepare operation, or the inspection of a project whose work scene exists.
  virtual KelmResult<KelmOperationReceipt> run_prepare_operation(const ProductionRun& run,
                                                                 UnityStepContext& step) = 0;
  // 12
  virtual KelmResult<KelmOperationReceipt> run_assemble_operation(const ProductionRun& run,
                                                                  const AssemblySelection& selection,
                                                                  std::span<const SavedFit> fits,
                                                                  UnityStepContext& step) = 0;
  // 13: the assembly written onto the target of a recipe.
  virtual KelmResult<KelmOperationReceipt> run_apply_recipe_operation(const ProductionRun& run,
                                                                      const AssemblySelection& selection,
                                                                      const RecipeApplyTarget& target,
                                                                      std::span<const SavedFit> fits,
                                                                      UnityStepContext& step) = 0;
  // 14: the project's tree fingerprint, reusing the cache of file digests.
  virtual KelmResult<std::string> fingerprint_work_project(const std::filesystem::path& project_root) = 0;
  // 15: the fingerprint in its older ("sha256:") form, without the cache.
  virtual KelmResult<std::string> fingerprint_work_project_v1(const std::filesystem::path& project_root) = 0;
  // 16
  virtual KelmResult<KelmOperationReceipt> run_sdk_fix_operation(const ProductionRun& run,
                                                                 std::span<const std::string> fixes,
                                                                 UnityStepContext& step) = 0;
  // 17
  virtual KelmResult<KelmOperationReceipt> run_outfit_removal_operation(const ProductionRun& run,
                                                                        const OutfitRemoval& removal,
                                                                        UnityStepContext& step) = 0;
  // 18: a snapshot of the scopes Assets, Packages and ProjectSettings; its new id.
  virtual KelmResult<std::string> create_work_snapshot(const ProductionRun& run) = 0;
  // 19
  virtual KelmResult<KelmOperationReceipt> run_texture_import_operation(const ProductionRun& run,
                                                                        std::span<const TextureImportChange> changes,
                                                                        UnityStepContext& step) = 0;
  // 20
  virtual KelmResult<KelmOperationReceipt> run_face_tracking_patch_operation(const ProductionRun& run,
                                                                             const FaceTrackingPatch& patch,
                                                                             UnityStepContext& step) = 0;
  // 21
  virtual KelmResult<KelmOperationReceipt> run_optimizer_operation(const ProductionRun& run, bool enabled,
                                                                   UnityStepContext& step) = 0;
  // 22: puts the project's scoped files back from the snapshot.
  virtual KelmResult<void> restore_work_snapshot(const ProductionRun& run, std::string_view snapshot_id) = 0;
  // 23: the current SHA-256 of a local source's package file; none when the source is not listed.
  virtual KelmResult<std::optional<std::string>> current_source_digest(std::string_view source_id) = 0;
  // 24: removes every other snapshot of the project; one report line per event, never an error.
  virtual std::vector<std::string> prune_work_snapshots(const ProductionRun& run,
                                                        std::span<const std::string> keep) = 0;
  // 25: the interactive editor's open receipt.
  virtual KelmResult<json::Value> open_project_in_unity(const ProductionRun& run, const TaskHandle& task) = 0;
  // 26
  virtual KelmResult<KelmOperationReceipt> run_turntable_operation(const ProductionRun& run,
                                                                   UnityStepContext& step) = 0;
  // 27
  virtual KelmResult<SdkUploadOutcome> start_sdk_upload(const ProductionRun& run, const UploadJobRequest& request,
                                                        const TaskHandle& task,
                                                        const SdkJobProgressSink& progress) = 0;
  // 28
  virtual KelmResult<SdkLocalTestOutcome> start_local_test(const ProductionRun& run, std::string_view test_id,
                                                           const TaskHandle& task,
                                                           const SdkJobProgressSink& progress) = 0;
  // 29: slot 18 without the refusal while Unity holds the project.
  virtual KelmResult<std::string> create_work_snapshot_unchecked(const ProductionRun& run) = 0;
  // 30: asks the interactive editor to save and quit; its receipt.
  virtual KelmResult<EditorCloseResult> close_editor_via_bridge(const ProductionRun& run, const TaskHandle& task) = 0;
  // 31: a Unity editor holds the project (its lock file cannot be opened); never fails.
  virtual bool is_project_locked_by_unity(const std::filesystem::path& project_root) = 0;
  // 32: slot 14 without the refusal while Unity holds the project.
  virtual KelmResult<std::string> fingerprint_work_project_unchecked(const std::filesystem::path& project_root) = 0;
};

}  // namespace telvo::orchestrator
