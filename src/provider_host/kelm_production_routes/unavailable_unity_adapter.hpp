// The Unity adapter the host gives the production service until the system's adapter is
// connected: every operation answers "telvo.kelm_production.unavailable"; the three that cannot
// fail answer nothing (no editors, no snapshot report lines, no project held by Unity).
//
// Stateless; any thread.
#pragma once

#include "orchestrator/kelm_production/kelm_unity_adapter.hpp"

namespace telvo::provider_host {

class UnavailableKelmUnityAdapter final : public orchestrator::KelmUnityAdapter {
 public:
  template <typename T>
  using R = orchestrator::KelmResult<T>;
  using Run = orchestrator::ProductionRun;
  using Task = orchestrator::TaskHandle;
  using Step = orchestrator::UnityStepContext;

  R<std::vector<orchestrator::ProductionSource>> list_local_production_sources() override;
  R<std::map<std::string, std::string>> check_recipe_material_sources(
      std::span<const orchestrator::RecipeMaterial> materials) override;
  R<std::vector<orchestrator::RecipeMaterialResolution>> find_recipe_material_candidates(
      const orchestrator::ProductionRecipe& recipe, const std::map<std::string, std::string>& choices) override;
  R<std::optional<std::string>> look_up_library_product(std::string_view product_id) override;
  R<std::map<std::string, std::vector<std::string>>> identify_imported_material(
      std::span<const orchestrator::RecipeMaterial> materials,
      const std::map<std::string, std::string>& source_ids) override;
  std::vector<orchestrator::ProductionEditor> list_production_editors() override;
  R<orchestrator::ProductionEditor> select_production_editor(std::string_view path) override;
  R<void> create_work_project(const Run& run, const Task& task) override;
  R<std::vector<orchestrator::PreparedSource>> import_materials(const Run& run, const Task& task) override;
  R<std::vector<orchestrator::PreparedSource>> import_chosen_materials(
      const Run& run, std::span<const orchestrator::PreparedSource> previous, const Task& task) override;
  R<void> rebuild_work_folder(const Run& run) override;
  R<orchestrator::KelmOperationReceipt> run_prepare_operation(const Run& run, Step& step) override;
  R<orchestrator::KelmOperationReceipt> run_assemble_operation(const Run& run,
                                                               const orchestrator::AssemblySelection& selection,
                                                               std::span<const orchestrator::SavedFit> fits,
                                                               Step& step) override;
  R<orchestrator::KelmOperationReceipt> run_apply_recipe_operation(const Run& run,
                                                                   const orchestrator::AssemblySelection& selection,
                                                                   const orchestrator::RecipeApplyTarget& target,
                                                                   std::span<const orchestrator::SavedFit> fits,
                                                                   Step& step) override;
  R<std::string> fingerprint_work_project(const std::filesystem::path& project_root) override;
  R<std::string> fingerprint_work_project_v1(const std::filesystem::path& project_root) override;
  R<orchestrator::KelmOperationReceipt> run_sdk_fix_operation(const Run& run, std::span<const std::string> fixes,
                                                              Step& step) override;
  R<orchestrator::KelmOperationReceipt> run_outfit_removal_operation(const Run& run,
                                                                     const orchestrator::OutfitRemoval& removal,
                                                                     Step& step) override;
  R<std::string> create_work_snapshot(const Run& run) override;
  R<orchestrator::KelmOperationReceipt> run_texture_import_operation(
      const Run& run, std::span<const orchestrator::TextureImportChange> changes, Step& step) override;
  R<orchestrator::KelmOperationReceipt> run_face_tracking_patch_operation(const Run& run,
                                                                          const orchestrator::FaceTrackingPatch& patch,
                                                                          Step& step) override;
  R<orchestrator::KelmOperationReceipt> run_optimizer_operation(const Run& run, bool enabled, Step& step) override;
  R<void> restore_work_snapshot(const Run& run, std::string_view snapshot_id) override;
  R<std::optional<std::string>> current_source_digest(std::string_view source_id) override;
  std::vector<std::string> prune_work_snapshots(const Run& run, std::span<const std::string> keep) override;
  R<json::Value> open_project_in_unity(const Run& run, const Task& task) override;
  R<orchestrator::KelmOperationReceipt> run_turntable_operation(const Run& run, Step& step) override;
  R<orchestrator::SdkUploadOutcome> start_sdk_upload(const Run& run, const orchestrator::UploadJobRequest& request,
                                                     const Task& task,
                                                     const orchestrator::SdkJobProgressSink& progress) override;
  R<orchestrator::SdkLocalTestOutcome> start_local_test(const Run& run, std::string_view test_id, const Task& task,
                                                        const orchestrator::SdkJobProgressSink& progress) override;
  R<std::string> create_work_snapshot_unchecked(const Run& run) override;
  R<orchestrator::EditorCloseResult> close_editor_via_bridge(const Run& run, const Task& task) override;
  bool is_project_locked_by_unity(const std::filesystem::path& project_root) override;
  R<std::string> fingerprint_work_project_unchecked(const std::filesystem::path& project_root) override;
};

}  // namespace telvo::provider_host
