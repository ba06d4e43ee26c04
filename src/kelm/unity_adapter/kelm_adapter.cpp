#include "kelm/unity_adapter/kelm_adapter.hpp"

#include <utility>

#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_engine/unity_step_context.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "kelm/unity_adapter/close_job.hpp"
#include "kelm/unity_adapter/open_job.hpp"
#include "kelm/unity_adapter/optimizer_packages.hpp"
#include "kelm/unity_adapter/package_files.hpp"
#include "kelm/unity_adapter/package_import.hpp"
#include "kelm/unity_adapter/project_guard.hpp"
#include "kelm/unity_adapter/recipe_sources.hpp"
#include "kelm/unity_adapter/sdk_jobs.hpp"
#include "kelm/unity_adapter/work_project.hpp"
#include "kelm/unity_adapter/unity_hub_start.hpp"

namespace telvo::kelm {

namespace o = orchestrator;

KelmAdapter::KelmAdapter(KelmAdapterConfig config)
    : config_(std::move(config)),
      editors_(config_.verify_editor, config_.editor_roots, config_.editor_override) {
  if (!config_.clock) config_.clock = std::make_shared<core::SystemClock>();
  materials_.store_dir = config_.store_dir;
  materials_.library = config_.library;
}

o::KelmResult<o::KelmOperationReceipt> KelmAdapter::run_operation(const o::ProductionRun& run,
                                                                 unity_bridge::BridgeCommandKind operation,
                                                                 const std::optional<o::AssemblySelection>& selection,
                                                                 const KelmOperationInput& input,
                                                                 o::UnityStepContext& step) {
  KelmStep link{step.step_key(),
                UnityStepLink{[&step](o::UnityProgress progress) { return step.update_unity_progress(std::move(progress)); },
                              [&step] { return step.kelm_task_cancel_requested(); }},
                [&step] { return step.unity_task_cancelled_error(); }};
  // A batch run asks for the Hub only when there is a detector to find it with.
  std::function<void()> start_hub;
  if (config_.hub_detector) start_hub = [this] { start_unity_hub_for_adapter(); };
  KelmRunnerContext context{editors_, config_.clock, config_.make_bridge_runner, std::move(start_hub),
                            config_.receipt_readers};
  if (!context.make_runner) {
    auto processes = config_.process_runner;
    context.make_runner = [processes](const std::filesystem::path& editor) -> std::shared_ptr<unity_bridge::BridgeRunner> {
      auto runner = unity_bridge::new_unity_bridge_runner(editor, processes);
      runner->kelm_production = true;
      return runner;
    };
  }
  return run_kelm_bridge_operation(run, operation, selection, input, link, context);
}

InteractiveContext KelmAdapter::interactive_context() {
  return InteractiveContext{editors_, config_.clock, config_.env, [this] { start_unity_hub_for_adapter(); },
                            config_.launch_editor};
}

void KelmAdapter::start_unity_hub_for_adapter() const {
  if (!config_.clock || !config_.processes) return;
  std::optional<UnityHubLocation> location;
  if (config_.hub_detector) location = parse_unity_hub_location(config_.hub_detector());
  UnityHubStarter starter{*config_.processes, *config_.clock,
                          [job = config_.job](const UnityHubLocation& at) { return launch_unity_hub(at, job); }};
  (void)start_unity_hub(location, starter);
}

// ---- Material sources ---------------------------------------------------------------------

o::KelmResult<std::vector<o::ProductionSource>> KelmAdapter::list_local_production_sources() {
  TELVO_TRY(std::vector<LocalSource> sources, kelm::list_local_production_sources(materials_));
  return production_sources_of(sources);
}
o::KelmResult<std::map<std::string, std::string>> KelmAdapter::check_recipe_material_sources(
    std::span<const o::RecipeMaterial> materials) {
  return kelm::check_recipe_material_sources(materials_, materials);
}
o::KelmResult<std::vector<o::RecipeMaterialResolution>> KelmAdapter::find_recipe_material_candidates(
    const o::ProductionRecipe& recipe, const std::map<std::string, std::string>& choices) {
  return kelm::find_recipe_material_candidates(materials_, recipe, choices);
}
o::KelmResult<std::optional<std::string>> KelmAdapter::look_up_library_product(std::string_view product_id) {
  return kelm::look_up_library_product(materials_, product_id);
}
o::KelmResult<std::map<std::string, std::vector<std::string>>> KelmAdapter::identify_imported_material(
    std::span<const o::RecipeMaterial> materials, const std::map<std::string, std::string>& source_ids) {
  return kelm::identify_imported_material(materials_, materials, source_ids);
}
o::KelmResult<std::optional<std::string>> KelmAdapter::current_source_digest(std::string_view source_id) {
  return kelm::current_source_digest(materials_, source_id);
}

// ---- Editor -------------------------------------------------------------------------------

std::vector<o::ProductionEditor> KelmAdapter::list_production_editors() { return editors_.list_production_editors(); }
o::KelmResult<o::ProductionEditor> KelmAdapter::select_production_editor(std::string_view path) {
  return editors_.select_production_editor(path);
}

// ---- Work project -------------------------------------------------------------------------

o::KelmResult<void> KelmAdapter::create_work_project(const o::ProductionRun& run, const o::TaskHandle& task) {
  WorkProjectContext context{editors_, config_.store_dir, config_.open_vpm,
                             [&task]() { return task.cancelled_error_if_requested("kelm-production"); }};
  return kelm::create_work_project(run, context);
}
o::KelmResult<std::vector<o::PreparedSource>> KelmAdapter::import_materials(const o::ProductionRun& run,
                                                                           const o::TaskHandle& task) {
  return import_sources(run, std::nullopt, task);
}
o::KelmResult<std::vector<o::PreparedSource>> KelmAdapter::import_chosen_materials(
    const o::ProductionRun& run, std::span<const o::PreparedSource> previous, const o::TaskHandle& task) {
  return import_sources(run, previous, task);
}
o::KelmResult<std::vector<o::PreparedSource>> KelmAdapter::import_sources(
    const o::ProductionRun& run, std::optional<std::span<const o::PreparedSource>> previous,
    const o::TaskHandle& task) {
  WorkProjectContext work{editors_, config_.store_dir, config_.open_vpm, {}};
  PackageImportContext context{materials_, work,
                               [&task]() { return task.cancelled_error_if_requested("kelm-production"); },
                               [&task](json::Value progress) { task.record_task_progress(std::move(progress)); }};
  return import_sources_into_work_project(run, previous, context);
}
o::KelmResult<void> KelmAdapter::rebuild_work_folder(const o::ProductionRun& run) {
  return kelm::rebuild_work_folder(run);
}
o::KelmResult<std::string> KelmAdapter::fingerprint_work_project(const std::filesystem::path& project_root) {
  return kelm::fingerprint_work_project(project_root);
}
o::KelmResult<std::string> KelmAdapter::fingerprint_work_project_v1(const std::filesystem::path& project_root) {
  return kelm::fingerprint_work_project_v1(project_root);
}
o::KelmResult<std::string> KelmAdapter::fingerprint_work_project_unchecked(const std::filesystem::path& project_root) {
  return kelm::fingerprint_work_project(project_root, /*guarded=*/false);
}
o::KelmResult<std::string> KelmAdapter::create_work_snapshot(const o::ProductionRun& run) {
  return kelm::create_work_snapshot(run);
}
o::KelmResult<std::string> KelmAdapter::create_work_snapshot_unchecked(const o::ProductionRun& run) {
  return kelm::create_work_snapshot(run, /*guarded=*/false);
}
o::KelmResult<void> KelmAdapter::restore_work_snapshot(const o::ProductionRun& run, std::string_view snapshot_id) {
  return kelm::restore_work_snapshot(run, snapshot_id);
}
std::vector<std::string> KelmAdapter::prune_work_snapshots(const o::ProductionRun& run,
                                                           std::span<const std::string> keep) {
  return kelm::prune_work_snapshots(run, keep);
}
bool KelmAdapter::is_project_locked_by_unity(const std::filesystem::path& project_root) {
  return kelm::is_project_locked_by_unity(project_root);
}

// ---- Batch operations ---------------------------------------------------------------------

o::KelmResult<o::KelmOperationReceipt> KelmAdapter::run_prepare_operation(const o::ProductionRun& run,
                                                                         o::UnityStepContext& step) {
  return run_operation(run, prepare_operation_for(run.project_root), std::nullopt, {}, step);
}
o::KelmResult<o::KelmOperationReceipt> KelmAdapter::run_assemble_operation(const o::ProductionRun& run,
                                                                          const o::AssemblySelection& selection,
                                                                          std::span<const o::SavedFit> fits,
                                                                          o::UnityStepContext& step) {
  TELVO_TRY_VOID(check_prepared_sources_unchanged(materials_, run.sources));
  KelmOperationInput input;
  input.fits.assign(fits.begin(), fits.end());
  return run_operation(run, unity_bridge::BridgeCommandKind::kelm_assemble, selection, input, step);
}
o::KelmResult<o::KelmOperationReceipt> KelmAdapter::run_apply_recipe_operation(
    const o::ProductionRun& run, const o::AssemblySelection& selection, const o::RecipeApplyTarget& target,
    std::span<const o::SavedFit> fits, o::UnityStepContext& step) {
  TELVO_TRY_VOID(check_prepared_sources_unchanged(materials_, run.sources));
  KelmOperationInput input;
  input.fits.assign(fits.begin(), fits.end());
  input.apply_target = target;
  return run_operation(run, unity_bridge::BridgeCommandKind::kelm_assemble, selection, input, step);
}
o::KelmResult<o::KelmOperationReceipt> KelmAdapter::run_sdk_fix_operation(const o::ProductionRun& run,
                                                                         std::span<const std::string> fixes,
                                                                         o::UnityStepContext& step) {
  KelmOperationInput input;
  input.sdk_fixes = std::vector<std::string>(fixes.begin(), fixes.end());
  return run_operation(run, unity_bridge::BridgeCommandKind::kelm_sdk_fix, std::nullopt, input, step);
}
o::KelmResult<o::KelmOperationReceipt> KelmAdapter::run_outfit_removal_operation(const o::ProductionRun& run,
                                                                                const o::OutfitRemoval& removal,
                                                                                o::UnityStepContext& step) {
  KelmOperationInput input;
  input.outfit_removal = removal;
  return run_operation(run, unity_bridge::BridgeCommandKind::kelm_outfit_remove, std::nullopt, input, step);
}
o::KelmResult<o::KelmOperationReceipt> KelmAdapter::run_texture_import_operation(
    const o::ProductionRun& run, std::span<const o::TextureImportChange> changes, o::UnityStepContext& step) {
  KelmOperationInput input;
  input.texture_changes = std::vector<o::TextureImportChange>(changes.begin(), changes.end());
  return run_operation(run, unity_bridge::BridgeCommandKind::kelm_texture_import, std::nullopt, input, step);
}
o::KelmResult<o::KelmOperationReceipt> KelmAdapter::run_face_tracking_patch_operation(const o::ProductionRun& run,
                                                                                     const o::FaceTrackingPatch& patch,
                                                                                     o::UnityStepContext& step) {
  KelmOperationInput input;
  input.face_tracking_patch = patch;
  return run_operation(run, unity_bridge::BridgeCommandKind::kelm_ft_patch, std::nullopt, input, step);
}
o::KelmResult<o::KelmOperationReceipt> KelmAdapter::run_optimizer_operation(const o::ProductionRun& run, bool enabled,
                                                                           o::UnityStepContext& step) {
  TELVO_TRY_VOID(require_unity_closed(run.project_root));
  if (enabled) {
    WorkProjectContext context{editors_, config_.store_dir, config_.open_vpm, {}};
    TELVO_TRY_VOID(ensure_optimizer_package(run, context));
  }
  KelmOperationInput input;
  input.optimizer = enabled;
  return run_operation(run, unity_bridge::BridgeCommandKind::kelm_optimizer, std::nullopt, input, step);
}
o::KelmResult<o::KelmOperationReceipt> KelmAdapter::run_turntable_operation(const o::ProductionRun& run,
                                                                           o::UnityStepContext& step) {
  return run_operation(run, unity_bridge::BridgeCommandKind::kelm_turntable, std::nullopt, {}, step);
}

// ---- Interactive jobs ---------------------------------------------------------------------

o::KelmResult<json::Value> KelmAdapter::open_project_in_unity(const o::ProductionRun& run, const o::TaskHandle& task) {
  InteractiveTask interactive{[&task]() { return task.cancelled_error_if_requested("kelm-production"); },
                              [&task](json::Value progress) { task.record_task_progress(std::move(progress)); }};
  return kelm::open_project_in_unity(run, interactive, interactive_context());
}
o::KelmResult<o::SdkUploadOutcome> KelmAdapter::start_sdk_upload(const o::ProductionRun& run,
                                                                 const o::UploadJobRequest& request,
                                                                 const o::TaskHandle& task,
                                                                 const o::SdkJobProgressSink& progress) {
  InteractiveTask interactive{[&task]() { return task.cancelled_error_if_requested("kelm-production"); }, {}};
  return kelm::start_sdk_upload(run, request, interactive, progress, interactive_context());
}
o::KelmResult<o::SdkLocalTestOutcome> KelmAdapter::start_local_test(const o::ProductionRun& run,
                                                                    std::string_view test_id,
                                                                    const o::TaskHandle& task,
                                                                    const o::SdkJobProgressSink& progress) {
  InteractiveTask interactive{[&task]() { return task.cancelled_error_if_requested("kelm-production"); }, {}};
  return kelm::start_local_test(run, test_id, interactive, progress, interactive_context());
}
o::KelmResult<o::EditorCloseResult> KelmAdapter::close_editor_via_bridge(const o::ProductionRun& run,
                                                                         const o::TaskHandle& task) {
  InteractiveTask interactive{[&task]() { return task.cancelled_error_if_requested("kelm-production"); }, {}};
  return kelm::close_editor_via_bridge(run, interactive, *config_.clock);
}

}  // namespace telvo::kelm
