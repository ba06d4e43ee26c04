#include "orchestrator/kelm_production/production_run.hpp"

#include "core/json_codec.hpp"
#include "core/json_codec_path.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(ProductionEditor, "ProductionEditor", skip_unknown,
                  field<&R::path>("path"),
                  field<&R::version>("version"))

TELVO_JSON_RECORD(PreparedSource, "PreparedSource", skip_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::role>("role"),
                  field<&R::name>("name"),
                  field<&R::item_name>("itemName"),
                  field<&R::sha256>("sha256"),
                  field<&R::asset_paths>("assetPaths"))

TELVO_JSON_RECORD(CandidateFootprint, "CandidateFootprint", refuse_unknown,
                  field<&R::triangles>("triangles"),
                  field<&R::material_slots>("materialSlots"),
                  field<&R::meshes>("meshes"),
                  field<&R::skinned_meshes>("skinnedMeshes"),
                  field<&R::texture_bytes>("textureBytes"),
                  field<&R::texture_complete>("textureComplete"),
                  field<&R::mesh_bytes>("meshBytes"),
                  field<&R::mesh_complete>("meshComplete"),
                  field<&R::phys_bones>("physBones"),
                  field<&R::phys_bones_known>("physBonesKnown"))

TELVO_JSON_RECORD(PrefabCandidate, "PrefabCandidate", skip_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::path>("path"),
                  field<&R::name>("name"),
                  field<&R::is_avatar>("isAvatar"),
                  field<&R::has_skinned_mesh>("hasSkinnedMesh"),
                  field<&R::has_merge_armature>("hasMergeArmature"),
                  field<&R::has_missing_scripts>("hasMissingScripts"),
                  field<&R::humanoid_bones>("humanoidBones"),
                  field<&R::preview>("preview").defaulted().omit_when_absent(),
                  field<&R::parameter_budget>("parameterBudget").defaulted().omit_when_absent(),
                  field<&R::prefab_guid>("prefabGuid").defaulted().omit_when_absent(),
                  field<&R::object_paths>("objectPaths").defaulted().omit_when_absent(),
                  field<&R::footprint>("footprint").defaulted().omit_when_absent())

TELVO_JSON_RECORD(ProductionStep, "ProductionStep", skip_unknown,
                  field<&R::key>("key"),
                  field<&R::name>("name"),
                  field<&R::state>("state"),
                  field<&R::detail>("detail"),
                  field<&R::started_at>("startedAt"),
                  field<&R::ended_at>("endedAt"))

TELVO_JSON_RECORD(SourceSnapshot, "SourceSnapshot", skip_unknown,
                  field<&R::choices>("choices"),
                  field<&R::sources>("sources"))

TELVO_JSON_RECORD(OptimizerState, "OptimizerState", skip_unknown,
                  field<&R::enabled>("enabled"),
                  field<&R::package_version>("packageVersion").defaulted().omit_when_absent(),
                  field<&R::report>("report").defaulted().omit_when_absent())

TELVO_JSON_RECORD(EditorCloseResult, "EditorCloseResult", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::run_id>("runId"),
                  field<&R::close_id>("closeId"),
                  field<&R::outcome>("outcome"),
                  field<&R::scenes_saved>("scenesSaved"),
                  field<&R::assets_saved>("assetsSaved"),
                  field<&R::editor_closed>("editorClosed"),
                  field<&R::reason>("reason"),
                  field<&R::detail>("detail"))

TELVO_JSON_RECORD(ProductionRun, "ProductionRun", skip_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::created_at>("createdAt").defaulted(),
                  field<&R::completed_at>("completedAt").defaulted(),
                  field<&R::revision>("revision").defaulted(),
                  field<&R::run_id>("runId"),
                  field<&R::phase>("phase"),
                  field<&R::task_id>("taskId"),
                  field<&R::editor>("editor"),
                  field<&R::project_root>("projectRoot"),
                  field<&R::choices>("choices"),
                  field<&R::sources>("sources"),
                  field<&R::prefabs>("prefabs"),
                  field<&R::project_fingerprint>("projectFingerprint"),
                  field<&R::unity_fingerprint>("unityFingerprint"),
                  field<&R::steps>("steps"),
                  field<&R::selection>("selection"),
                  field<&R::confirmed_digest>("confirmedDigest"),
                  field<&R::snapshot_id>("snapshotId").defaulted(),
                  field<&R::snapshot_selection>("snapshotSelection").defaulted(),
                  field<&R::snapshot_sources>("snapshotSources").defaulted().omit_when_absent(),
                  field<&R::snapshot_optimizer>("snapshotOptimizer").defaulted().omit_when_absent(),
                  field<&R::ft_pre_patch_snapshot>("ftPrePatchSnapshot").defaulted().omit_when_absent(),
                  field<&R::revisions>("revisions").defaulted().omit_when_empty(),
                  field<&R::sdk_fixes_applied>("sdkFixesApplied").defaulted().omit_when_empty(),
                  field<&R::recipe_adjustments>("recipeAdjustments").defaulted().omit_when_absent(),
                  field<&R::fit_changes>("fitChanges").defaulted().omit_when_empty(),
                  field<&R::applied_fits>("appliedFits").defaulted().omit_when_empty(),
                  field<&R::observed_at>("observedAt").defaulted().omit_when_absent(),
                  field<&R::recipe_id>("recipeId").defaulted(),
                  field<&R::package_pins>("packagePins").defaulted(),
                  field<&R::recipe_source_hashes>("recipeSourceHashes").defaulted(),
                  field<&R::recipe_materials>("recipeMaterials").defaulted().omit_when_empty(),
                  field<&R::material_choices>("materialChoices").defaulted().omit_when_empty(),
                  field<&R::recipe_material_sources>("recipeMaterialSources").defaulted().omit_when_empty(),
                  field<&R::recipe_differences>("recipeDifferences").defaulted().omit_when_empty(),
                  field<&R::result>("result"),
                  field<&R::error>("error"),
                  field<&R::recovery>("recovery"),
                  field<&R::editor_close>("editorClose").defaulted().omit_when_absent(),
                  field<&R::optimizer>("optimizer").defaulted().omit_when_absent())

}  // namespace telvo::orchestrator
