// The Kelm adapter object: the one implementation of KelmUnityAdapter, built once at host
// start-up and shared by every Kelm production task and query thread. It holds the production
// store folder, the editor selection with its cache and the optional Unity Hub detector; every
// other input comes with the call (the run, a project root, a task) or lives in files.
//
// Operations not built yet answer "unavailable" (a Kelm production error), so the engine's
// flows fail cleanly instead of reaching a half-built door. The material operations share one
// MaterialLibrary (the source listing cache and the material digest store).
//
// Threads: any number of callers at once; each operation blocks its caller.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json_value.hpp"
#include "core/time.hpp"
#include "kelm/unity_adapter/editor_selection.hpp"
#include "kelm/unity_adapter/kelm_runner.hpp"
#include "kelm/unity_adapter/kelm_vpm.hpp"
#include "kelm/unity_adapter/local_sources.hpp"
#include "kelm/unity_adapter/open_job.hpp"
#include "orchestrator/kelm_production/kelm_unity_adapter.hpp"
#include "platform/environment.hpp"
#include "platform/process_table.hpp"

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::platform {
class KillOnCloseJob;
}

namespace telvo::kelm {

struct KelmAdapterConfig {
  std::filesystem::path store_dir;                      // "<parent of the environment>/kelm-production"
  std::vector<std::filesystem::path> editor_roots;      // searched in order
  std::optional<std::filesystem::path> editor_override;  // TELVO_UNITY_EDITOR at start-up
  std::shared_ptr<bdl_store::BdlStore> library;
  // The Hub's detection details (the system adapter always has one): without it the interactive
  // jobs ask for the Hub with no location and the batch runs do not ask.
  std::function<json::Value()> hub_detector;
  std::shared_ptr<platform::KillOnCloseJob> job;  // the kill-on-close job Unity Hub starts in
  EditorVerifier verify_editor;
  std::shared_ptr<const core::Clock> clock;
  std::shared_ptr<const platform::ProcessTable> processes;
  KelmVpmOpener open_vpm = open_system_kelm_vpm_environment;
  // The batch runner of an editor; default: the production-mode bridge runner over
  // `process_runner` with the 1200 s limit.
  std::function<std::shared_ptr<unity_bridge::BridgeRunner>(const std::filesystem::path&)> make_bridge_runner;
  std::shared_ptr<platform::ProcessRunner> process_runner;
  KelmReceiptReaders receipt_readers;
  platform::EnvLookup env = platform::system_environment();
  // Starts the interactive editor; default: detached, with the credential variables removed.
  std::function<Result<void, std::string>(const std::filesystem::path&, const std::filesystem::path&)>
      launch_editor;
};

class KelmAdapter final : public orchestrator::KelmUnityAdapter {
 public:
  explicit KelmAdapter(KelmAdapterConfig config);

  const KelmAdapterConfig& config() const { return config_; }
  EditorSelection& editors() { return editors_; }
  MaterialLibrary& materials() { return materials_; }
  // Asks the Hub detector (when set) where Unity Hub is and has it started inside the
  // kill-on-close job; the answer is not looked at.
  void start_unity_hub_for_adapter() const;

  orchestrator::KelmResult<std::vector<orchestrator::ProductionSource>> list_local_production_sources() override;
  orchestrator::KelmResult<std::map<std::string, std::string>> check_recipe_material_sources(
      std::span<const orchestrator::RecipeMaterial> materials) override;
  orchestrator::KelmResult<std::vector<orchestrator::RecipeMaterialResolution>> find_recipe_material_candidates(
      const orchestrator::ProductionRecipe& recipe, const std::map<std::string, std::string>& choices) override;
  orchestrator::KelmResult<std::optional<std::string>> look_up_library_product(std::string_view product_id) override;
  orchestrator::KelmResult<std::map<std::string, std::vector<std::string>>> identify_imported_material(
      std::span<const orchestrator::RecipeMaterial> materials,
      const std::map<std::string, std::string>& source_ids) override;
  std::vector<orchestrator::ProductionEditor> list_production_editors() override;
  orchestrator::KelmResult<orchestrator::ProductionEditor> select_production_editor(std::string_view path) override;
  orchestrator::KelmResult<void> create_work_project(const orchestrator::ProductionRun& run,
                                                     const orchestrator::TaskHandle& task) override;
  orchestrator::KelmResult<std::vector<orchestrator::PreparedSource>> import_materials(
      const orchestrator::ProductionRun& run, const orchestrator::TaskHandle& task) override;
  orchestrator::KelmResult<std::vector<orchestrator::PreparedSource>> import_chosen_materials(
      const orchestrator::ProductionRun& run, std::span<const orchestrator::PreparedSource> previous,
      const orchestrator::TaskHandle& task) override;
  orchestrator::KelmResult<void> rebuild_work_folder(const orchestrator::ProductionRun& run) override;
  orchestrator::KelmResult<orchestrator::KelmOperationReceipt> run_prepare_operation(
      const orchestrator::ProductionRun& run, orchestrator::UnityStepContext& step) override;
  orchestrator::KelmResult<orchestrator::KelmOperationReceipt> run_assemble_operation(
      const orchestrator::ProductionRun& run, const orchestrator::AssemblySelection& selection,
      std::span<const orchestrator::SavedFit> fits, orchestrator::UnityStepContext& step) override;
  orchestrator::KelmResult<orchestrator::KelmOperationReceipt> run_apply_recipe_operation(
      const orchestrator::ProductionRun& run, const orchestrator::AssemblySelection& selection,
      const orchestrator::RecipeApplyTarget& target, std::span<const orchestrator::SavedFit> fits,
      orchestrator::UnityStepContext& step) override;
  orchestrator::KelmResult<std::string> fingerprint_work_project(const std::filesystem::path& project_root) override;
  orchestrator::KelmResult<std::string> fingerprint_work_project_v1(const std::filesystem::path& project_root) override;
  orchestrator::KelmResult<orchestrator::KelmOperationReceipt> run_sdk_fix_operation(
      const orchestrator::ProductionRun& run, std::span<const std::string> fixes,
      orchestrator::UnityStepContext& step) override;
  orchestrator::KelmResult<orchestrator::KelmOperationReceipt> run_outfit_removal_operation(
      const orchestrator::ProductionRun& run, const orchestrator::OutfitRemoval& removal,
      orchestrator::UnityStepContext& step) override;
  orchestrator::KelmResult<std::string> create_work_snapshot(const orchestrator::ProductionRun& run) override;
  orchestrator::KelmResult<orchestrator::KelmOperationReceipt> run_texture_import_operation(
      const orchestrator::ProductionRun& run, std::span<const orchestrator::TextureImportChange> changes,
      orchestrator::UnityStepContext& step) override;
  orchestrator::KelmResult<orchestrator::KelmOperationReceipt> run_face_tracking_patch_operation(
      const orchestrator::ProductionRun& run, const orchestrator::FaceTrackingPatch& patch,
      orchestrator::UnityStepContext& step) override;
  orchestrator::KelmResult<orchestrator::KelmOperationReceipt> run_optimizer_operation(
      const orchestrator::ProductionRun& run, bool enabled, orchestrator::UnityStepContext& step) override;
  orchestrator::KelmResult<void> restore_work_snapshot(const orchestrator::ProductionRun& run,
                                                       std::string_view snapshot_id) override;
  orchestrator::KelmResult<std::optional<std::string>> current_source_digest(std::string_view source_id) override;
  std::vector<std::string> prune_work_snapshots(const orchestrator::ProductionRun& run,
                                                std::span<const std::string> keep) override;
  orchestrator::KelmResult<json::Value> open_project_in_unity(const orchestrator::ProductionRun& run,
                                                              const orchestrator::TaskHandle& task) override;
  orchestrator::KelmResult<orchestrator::KelmOperationReceipt> run_turntable_operation(
      const orchestrator::ProductionRun& run, orchestrator::UnityStepContext& step) override;
  orchestrator::KelmResult<orchestrator::SdkUploadOutcome> start_sdk_upload(
      const orchestrator::ProductionRun& run, const orchestrator::UploadJobRequest& request,
      const orchestrator::TaskHandle& task, const orchestrator::SdkJobProgressSink& progress) override;
  orchestrator::KelmResult<orchestrator::SdkLocalTestOutcome> start_local_test(
      const orchestrator::ProductionRun& run, std::string_view test_id, const orchestrator::TaskHandle& task,
      const orchestrator::SdkJobProgressSink& progress) override;
  orchestrator::KelmResult<std::string> create_work_snapshot_unchecked(const orchestrator::ProductionRun& run) override;
  orchestrator::KelmResult<orchestrator::EditorCloseResult> close_editor_via_bridge(
      const orchestrator::ProductionRun& run, const orchestrator::TaskHandle& task) override;
  bool is_project_locked_by_unity(const std::filesystem::path& project_root) override;
  orchestrator::KelmResult<std::string> fingerprint_work_project_unchecked(
      const std::filesystem::path& project_root) override;

 private:
  orchestrator::KelmResult<std::vector<orchestrator::PreparedSource>> import_sources(
      const orchestrator::ProductionRun& run, std::optional<std::span<const orchestrator::PreparedSource>> previous,
      const orchestrator::TaskHandle& task);
  InteractiveContext interactive_context();
  orchestrator::KelmResult<orchestrator::KelmOperationReceipt> run_operation(
      const orchestrator::ProductionRun& run, unity_bridge::BridgeCommandKind operation,
      const std::optional<orchestrator::AssemblySelection>& selection, const KelmOperationInput& input,
      orchestrator::UnityStepContext& step);

  KelmAdapterConfig config_;
  EditorSelection editors_;
  MaterialLibrary materials_;
};

}  // namespace telvo::kelm
