// The code words of Kelm production errors, one constant each: the error builder takes these,
// so a misspelt code stops the build. The full code is "telvo.kelm_production." + the word.
//
// Constants only; any thread.
#pragma once

#include <string_view>

namespace telvo::orchestrator {

// A code word of a Kelm production error (kelm_codes below).
struct KelmCode {
  std::string_view word;
};

namespace kelm_codes {

inline constexpr KelmCode archive_too_large{"archive_too_large"};
inline constexpr KelmCode asset_conflict{"asset_conflict"};
inline constexpr KelmCode avatar_invalid{"avatar_invalid"};
inline constexpr KelmCode avatar_name_invalid{"avatar_name_invalid"};
inline constexpr KelmCode binding_invalid{"binding_invalid"};
inline constexpr KelmCode bridge_failed{"bridge_failed"};
inline constexpr KelmCode bridge_outdated{"bridge_outdated"};
inline constexpr KelmCode busy{"busy"};
inline constexpr KelmCode confirmation_required{"confirmation_required"};
inline constexpr KelmCode delete_failed{"delete_failed"};
inline constexpr KelmCode dependencies_conflict{"dependencies_conflict"};
inline constexpr KelmCode dependencies_unavailable{"dependencies_unavailable"};
inline constexpr KelmCode editor_close_failed{"editor_close_failed"};
inline constexpr KelmCode editor_drift{"editor_drift"};
inline constexpr KelmCode editor_unavailable{"editor_unavailable"};
inline constexpr KelmCode explicit_removal_required{"explicit_removal_required"};
inline constexpr KelmCode face_tracking_manual_replay{"face_tracking_manual_replay"};
inline constexpr KelmCode face_tracking_menu_unavailable{"face_tracking_menu_unavailable"};
inline constexpr KelmCode face_tracking_target_changed{"face_tracking_target_changed"};
inline constexpr KelmCode fit_baseline_missing{"fit_baseline_missing"};
inline constexpr KelmCode fit_changes_missing{"fit_changes_missing"};
inline constexpr KelmCode fit_invalid{"fit_invalid"};
inline constexpr KelmCode fit_limit{"fit_limit"};
inline constexpr KelmCode fit_not_found{"fit_not_found"};
inline constexpr KelmCode fit_too_large{"fit_too_large"};
inline constexpr KelmCode import_failed{"import_failed"};
inline constexpr KelmCode inspect_required{"inspect_required"};
inline constexpr KelmCode last_outfit{"last_outfit"};
inline constexpr KelmCode library_failed{"library_failed"};
inline constexpr KelmCode library_too_large{"library_too_large"};
inline constexpr KelmCode lighting_unverified{"lighting_unverified"};
inline constexpr KelmCode local_test_cancelled{"local_test_cancelled"};
inline constexpr KelmCode local_test_failed{"local_test_failed"};
inline constexpr KelmCode local_test_timeout{"local_test_timeout"};
inline constexpr KelmCode material_changed{"material_changed"};
inline constexpr KelmCode material_choices_invalid{"material_choices_invalid"};
inline constexpr KelmCode material_invalid{"material_invalid"};
inline constexpr KelmCode material_unreadable{"material_unreadable"};
inline constexpr KelmCode material_unwritable{"material_unwritable"};
inline constexpr KelmCode materials_invalid{"materials_invalid"};
inline constexpr KelmCode menu_invalid{"menu_invalid"};
inline constexpr KelmCode method_invalid{"method_invalid"};
inline constexpr KelmCode missing_scripts{"missing_scripts"};
inline constexpr KelmCode open_failed{"open_failed"};
inline constexpr KelmCode optimizer_incompatible{"optimizer_incompatible"};
inline constexpr KelmCode outfit_invalid{"outfit_invalid"};
inline constexpr KelmCode outfit_removal_blocked{"outfit_removal_blocked"};
inline constexpr KelmCode outfit_removal_unverified{"outfit_removal_unverified"};
inline constexpr KelmCode outfit_target_changed{"outfit_target_changed"};
inline constexpr KelmCode outfits_invalid{"outfits_invalid"};
inline constexpr KelmCode params_invalid{"params_invalid"};
inline constexpr KelmCode plan_drift{"plan_drift"};
inline constexpr KelmCode prepare_incomplete{"prepare_incomplete"};
inline constexpr KelmCode preview_invalid{"preview_invalid"};
inline constexpr KelmCode preview_missing{"preview_missing"};
inline constexpr KelmCode preview_unknown{"preview_unknown"};
inline constexpr KelmCode preview_unusable{"preview_unusable"};
inline constexpr KelmCode process_cleanup_unverified{"process_cleanup_unverified"};
inline constexpr KelmCode project_drift{"project_drift"};
inline constexpr KelmCode project_exists{"project_exists"};
inline constexpr KelmCode project_failed{"project_failed"};
inline constexpr KelmCode project_missing{"project_missing"};
inline constexpr KelmCode project_open{"project_open"};
inline constexpr KelmCode project_unreadable{"project_unreadable"};
inline constexpr KelmCode rebuild_failed{"rebuild_failed"};
inline constexpr KelmCode receipt_invalid{"receipt_invalid"};
inline constexpr KelmCode recipe_dependency_conflict{"recipe_dependency_conflict"};
inline constexpr KelmCode recipe_dependency_mismatch{"recipe_dependency_mismatch"};
inline constexpr KelmCode recipe_differences_confirmation_required{"recipe_differences_confirmation_required"};
inline constexpr KelmCode recipe_editor_mismatch{"recipe_editor_mismatch"};
inline constexpr KelmCode recipe_exists{"recipe_exists"};
inline constexpr KelmCode recipe_image_invalid{"recipe_image_invalid"};
inline constexpr KelmCode recipe_import_conflict{"recipe_import_conflict"};
inline constexpr KelmCode recipe_in_use{"recipe_in_use"};
inline constexpr KelmCode recipe_inputs_unresolved{"recipe_inputs_unresolved"};
inline constexpr KelmCode recipe_invalid{"recipe_invalid"};
inline constexpr KelmCode recipe_material_changed{"recipe_material_changed"};
inline constexpr KelmCode recipe_material_missing{"recipe_material_missing"};
inline constexpr KelmCode recipe_materials_unresolved{"recipe_materials_unresolved"};
inline constexpr KelmCode recipe_missing{"recipe_missing"};
inline constexpr KelmCode recipe_prefab_missing{"recipe_prefab_missing"};
inline constexpr KelmCode recipe_references_unreadable{"recipe_references_unreadable"};
inline constexpr KelmCode recipe_reinspect_for_share{"recipe_reinspect_for_share"};
inline constexpr KelmCode recipe_result_unverified{"recipe_result_unverified"};
inline constexpr KelmCode recipe_revision_conflict{"recipe_revision_conflict"};
inline constexpr KelmCode recipe_scene_unverified{"recipe_scene_unverified"};
inline constexpr KelmCode recipe_share_invalid{"recipe_share_invalid"};
inline constexpr KelmCode recipe_share_stale{"recipe_share_stale"};
inline constexpr KelmCode recipe_share_too_large{"recipe_share_too_large"};
inline constexpr KelmCode recipe_source_choices_invalid{"recipe_source_choices_invalid"};
inline constexpr KelmCode recipe_source_missing{"recipe_source_missing"};
inline constexpr KelmCode recipe_sources_invalid{"recipe_sources_invalid"};
inline constexpr KelmCode recipe_target_ambiguous{"recipe_target_ambiguous"};
inline constexpr KelmCode recipe_target_missing{"recipe_target_missing"};
inline constexpr KelmCode release_invalid{"release_invalid"};
inline constexpr KelmCode request_failed{"request_failed"};
inline constexpr KelmCode request_invalid{"request_invalid"};
inline constexpr KelmCode restore_failed{"restore_failed"};
inline constexpr KelmCode result_invalid{"result_invalid"};
inline constexpr KelmCode result_not_ready{"result_not_ready"};
inline constexpr KelmCode revision_invalid{"revision_invalid"};
inline constexpr KelmCode revision_missing{"revision_missing"};
inline constexpr KelmCode revision_source_missing{"revision_source_missing"};
inline constexpr KelmCode rights_unconfirmed{"rights_unconfirmed"};
inline constexpr KelmCode run_exists{"run_exists"};
inline constexpr KelmCode run_invalid{"run_invalid"};
inline constexpr KelmCode run_not_found{"run_not_found"};
inline constexpr KelmCode sdk_busy{"sdk_busy"};
inline constexpr KelmCode sdk_fix_unavailable{"sdk_fix_unavailable"};
inline constexpr KelmCode sdk_handoff_incomplete{"sdk_handoff_incomplete"};
inline constexpr KelmCode sdk_handoff_timeout{"sdk_handoff_timeout"};
inline constexpr KelmCode selection_invalid{"selection_invalid"};
inline constexpr KelmCode share_code_invalid{"share_code_invalid"};
inline constexpr KelmCode share_image_dimensions{"share_image_dimensions"};
inline constexpr KelmCode share_image_encode{"share_image_encode"};
inline constexpr KelmCode share_image_invalid{"share_image_invalid"};
inline constexpr KelmCode share_image_no_code{"share_image_no_code"};
inline constexpr KelmCode share_image_too_large{"share_image_too_large"};
inline constexpr KelmCode snapshot_failed{"snapshot_failed"};
inline constexpr KelmCode snapshot_missing{"snapshot_missing"};
inline constexpr KelmCode source_drift{"source_drift"};
inline constexpr KelmCode source_invalid{"source_invalid"};
inline constexpr KelmCode source_missing{"source_missing"};
inline constexpr KelmCode source_too_large{"source_too_large"};
inline constexpr KelmCode source_unreadable{"source_unreadable"};
inline constexpr KelmCode sources_invalid{"sources_invalid"};
inline constexpr KelmCode sources_unchanged{"sources_unchanged"};
inline constexpr KelmCode store_failed{"store_failed"};
inline constexpr KelmCode texture_manual_replay{"texture_manual_replay"};
inline constexpr KelmCode texture_verification_failed{"texture_verification_failed"};
inline constexpr KelmCode textures_invalid{"textures_invalid"};
inline constexpr KelmCode turntable_invalid{"turntable_invalid"};
inline constexpr KelmCode turntable_missing{"turntable_missing"};
inline constexpr KelmCode turntable_unusable{"turntable_unusable"};
inline constexpr KelmCode unavailable{"unavailable"};
inline constexpr KelmCode unity_compile_failed{"unity_compile_failed"};
inline constexpr KelmCode unity_package_manager_unavailable{"unity_package_manager_unavailable"};
inline constexpr KelmCode upload_cancelled{"upload_cancelled"};
inline constexpr KelmCode upload_failed{"upload_failed"};
inline constexpr KelmCode upload_timeout{"upload_timeout"};

// Every code word above: the family's whole table.
inline constexpr KelmCode kAll[] = {archive_too_large,
                                    asset_conflict,
                                    avatar_invalid,
                                    avatar_name_invalid,
                                    binding_invalid,
                                    bridge_failed,
                                    bridge_outdated,
                                    busy,
                                    confirmation_required,
                                    delete_failed,
                                    dependencies_conflict,
                                    dependencies_unavailable,
                                    editor_close_failed,
                                    editor_drift,
                                    editor_unavailable,
                                    explicit_removal_required,
                                    face_tracking_manual_replay,
                                    face_tracking_menu_unavailable,
                                    face_tracking_target_changed,
                                    fit_baseline_missing,
                                    fit_changes_missing,
                                    fit_invalid,
                                    fit_limit,
                                    fit_not_found,
                                    fit_too_large,
                                    import_failed,
                                    inspect_required,
                                    last_outfit,
                                    library_failed,
                                    library_too_large,
                                    lighting_unverified,
                                    local_test_cancelled,
                                    local_test_failed,
                                    local_test_timeout,
                                    material_changed,
                                    material_choices_invalid,
                                    material_invalid,
                                    material_unreadable,
                                    material_unwritable,
                                    materials_invalid,
                                    menu_invalid,
                                    method_invalid,
                                    missing_scripts,
                                    open_failed,
                                    optimizer_incompatible,
                                    outfit_invalid,
                                    outfit_removal_blocked,
                                    outfit_removal_unverified,
                                    outfit_target_changed,
                                    outfits_invalid,
                                    params_invalid,
                                    plan_drift,
                                    prepare_incomplete,
                                    preview_invalid,
                                    preview_missing,
                                    preview_unknown,
                                    preview_unusable,
                                    process_cleanup_unverified,
                                    project_drift,
                                    project_exists,
                                    project_failed,
                                    project_missing,
                                    project_open,
                                    project_unreadable,
                                    rebuild_failed,
                                    receipt_invalid,
                                    recipe_dependency_conflict,
                                    recipe_dependency_mismatch,
                                    recipe_differences_confirmation_required,
                                    recipe_editor_mismatch,
                                    recipe_exists,
                                    recipe_image_invalid,
                                    recipe_import_conflict,
                                    recipe_in_use,
                                    recipe_inputs_unresolved,
                                    recipe_invalid,
                                    recipe_material_changed,
                                    recipe_material_missing,
                                    recipe_materials_unresolved,
                                    recipe_missing,
                                    recipe_prefab_missing,
                                    recipe_references_unreadable,
                                    recipe_reinspect_for_share,
                                    recipe_result_unverified,
                                    recipe_revision_conflict,
                                    recipe_scene_unverified,
                                    recipe_share_invalid,
                                    recipe_share_stale,
                                    recipe_share_too_large,
                                    recipe_source_choices_invalid,
                                    recipe_source_missing,
                                    recipe_sources_invalid,
                                    recipe_target_ambiguous,
                                    recipe_target_missing,
                                    release_invalid,
                                    request_failed,
                                    request_invalid,
                                    restore_failed,
                                    result_invalid,
                                    result_not_ready,
                                    revision_invalid,
                                    revision_missing,
                                    revision_source_missing,
                                    rights_unconfirmed,
                                    run_exists,
                                    run_invalid,
                                    run_not_found,
                                    sdk_busy,
                                    sdk_fix_unavailable,
                                    sdk_handoff_incomplete,
                                    sdk_handoff_timeout,
                                    selection_invalid,
                                    share_code_invalid,
                                    share_image_dimensions,
                                    share_image_encode,
                                    share_image_invalid,
                                    share_image_no_code,
                                    share_image_too_large,
                                    snapshot_failed,
                                    snapshot_missing,
                                    source_drift,
                                    source_invalid,
                                    source_missing,
                                    source_too_large,
                                    source_unreadable,
                                    sources_invalid,
                                    sources_unchanged,
                                    store_failed,
                                    texture_manual_replay,
                                    texture_verification_failed,
                                    textures_invalid,
                                    turntable_invalid,
                                    turntable_missing,
                                    turntable_unusable,
                                    unavailable,
                                    unity_compile_failed,
                                    unity_package_manager_unavailable,
                                    upload_cancelled,
                                    upload_failed,
                                    upload_timeout};

}  // namespace kelm_codes
}  // namespace telvo::orchestrator
