#include "provider_host/kelm_production_routes/unavailable_unity_adapter.hpp"

#include "provider_host/kelm_production_routes/later_methods.hpp"

namespace telvo::provider_host {

namespace {

Unexpected<core::AppErrorV1> unavailable() { return unexpected(kelm_production_unavailable_error()); }

using A = UnavailableKelmUnityAdapter;
namespace o = orchestrator;

}  // namespace

A::R<std::vector<o::ProductionSource>> A::list_local_production_sources() { return unavailable(); }
A::R<std::map<std::string, std::string>> A::check_recipe_material_sources(std::span<const o::RecipeMaterial>) {
  return unavailable();
}
A::R<std::vector<o::RecipeMaterialResolution>> A::find_recipe_material_candidates(
    const o::ProductionRecipe&, const std::map<std::string, std::string>&) {
  return unavailable();
}
A::R<std::optional<std::string>> A::look_up_library_product(std::string_view) { return unavailable(); }
A::R<std::map<std::string, std::vector<std::string>>> A::identify_imported_material(
    std::span<const o::RecipeMaterial>, const std::map<std::string, std::string>&) {
  return unavailable();
}
std::vector<o::ProductionEditor> A::list_production_editors() { return {}; }
A::R<o::ProductionEditor> A::select_production_editor(std::string_view) { return unavailable(); }
A::R<void> A::create_work_project(const Run&, const Task&) { return unavailable(); }
A::R<std::vector<o::PreparedSource>> A::import_materials(const Run&, const Task&) { return unavailable(); }
A::R<std::vector<o::PreparedSource>> A::import_chosen_materials(const Run&, std::span<const o::PreparedSource>,
                                                                const Task&) {
  return unavailable();
}
A::R<void> A::rebuild_work_folder(const Run&) { return unavailable(); }
A::R<o::KelmOperationReceipt> A::run_prepare_operation(const Run&, Step&) { return unavailable(); }
A::R<o::KelmOperationReceipt> A::run_assemble_operation(const Run&, const o::AssemblySelection&,
                                                        std::span<const o::SavedFit>, Step&) {
  return unavailable();
}
A::R<o::KelmOperationReceipt> A::run_apply_recipe_operation(const Run&, const o::AssemblySelection&,
                                                            const o::RecipeApplyTarget&, std::span<const o::SavedFit>,
                                                            Step&) {
  return unavailable();
}
A::R<std::string> A::fingerprint_work_project(const std::filesystem::path&) { return unavailable(); }
A::R<std::string> A::fingerprint_work_project_v1(const std::filesystem::path&) { return unavailable(); }
A::R<o::KelmOperationReceipt> A::run_sdk_fix_operation(const Run&, std::span<const std::string>, Step&) {
  return unavailable();
}
A::R<o::KelmOperationReceipt> A::run_outfit_removal_operation(const Run&, const o::OutfitRemoval&, Step&) {
  return unavailable();
}
A::R<std::string> A::create_work_snapshot(const Run&) { return unavailable(); }
A::R<o::KelmOperationReceipt> A::run_texture_import_operation(const Run&, std::span<const o::TextureImportChange>,
                                                              Step&) {
  return unavailable();
}
A::R<o::KelmOperationReceipt> A::run_face_tracking_patch_operation(const Run&, const o::FaceTrackingPatch&, Step&) {
  return unavailable();
}
A::R<o::KelmOperationReceipt> A::run_optimizer_operation(const Run&, bool, Step&) { return unavailable(); }
A::R<void> A::restore_work_snapshot(const Run&, std::string_view) { return unavailable(); }
A::R<std::optional<std::string>> A::current_source_digest(std::string_view) { return unavailable(); }
std::vector<std::string> A::prune_work_snapshots(const Run&, std::span<const std::string>) { return {}; }
A::R<json::Value> A::open_project_in_unity(const Run&, const Task&) { return unavailable(); }
A::R<o::KelmOperationReceipt> A::run_turntable_operation(const Run&, Step&) { return unavailable(); }
A::R<o::SdkUploadOutcome> A::start_sdk_upload(const Run&, const o::UploadJobRequest&, const Task&,
                                              const o::SdkJobProgressSink&) {
  return unavailable();
}
A::R<o::SdkLocalTestOutcome> A::start_local_test(const Run&, std::string_view, const Task&,
                                                 const o::SdkJobProgressSink&) {
  return unavailable();
}
A::R<std::string> A::create_work_snapshot_unchecked(const Run&) { return unavailable(); }
A::R<o::EditorCloseResult> A::close_editor_via_bridge(const Run&, const Task&) { return unavailable(); }
bool A::is_project_locked_by_unity(const std::filesystem::path&) { return false; }
A::R<std::string> A::fingerprint_work_project_unchecked(const std::filesystem::path&) { return unavailable(); }

}  // namespace telvo::provider_host
