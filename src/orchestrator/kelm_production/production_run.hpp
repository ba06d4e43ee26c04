// The production run document of Kelm production and every record it nests: the run's editor,
// chosen and prepared sources, prefab candidates with their footprints, steps, snapshot state,
// optimizer state and the editor's save-and-close receipt. One JSON table per record gives the
// stored document, its reader and the writer of the router's run view.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "orchestrator/kelm_production/fit_records.hpp"
#include "orchestrator/kelm_production/recipe_plan_records.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_production/revision_records.hpp"
#include "orchestrator/kelm_production/selection_records.hpp"

namespace telvo::orchestrator {

struct ProductionEditor {
  std::string path;
  std::string version;
  friend bool operator==(const ProductionEditor&, const ProductionEditor&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProductionEditor);

struct PreparedSource {
  std::string source_id;
  SourceRole role = SourceRole::auto_role;
  std::string name;
  std::string item_name;
  std::string sha256;
  std::vector<std::string> asset_paths;
  friend bool operator==(const PreparedSource&, const PreparedSource&) = default;
};
TELVO_JSON_DECLARE_RECORD(PreparedSource);

struct CandidateFootprint {
  std::uint64_t triangles = 0;
  std::uint32_t material_slots = 0;
  std::uint32_t meshes = 0;
  std::uint32_t skinned_meshes = 0;
  std::uint64_t texture_bytes = 0;
  bool texture_complete = false;
  std::uint64_t mesh_bytes = 0;
  bool mesh_complete = false;
  std::uint32_t phys_bones = 0;
  bool phys_bones_known = false;
  friend bool operator==(const CandidateFootprint&, const CandidateFootprint&) = default;
};
TELVO_JSON_DECLARE_RECORD(CandidateFootprint);

// The last five members are written only when present; known but empty object paths are written
// as an empty array.
struct PrefabCandidate {
  std::string source_id;
  std::string path;
  std::string name;
  bool is_avatar = false;
  bool has_skinned_mesh = false;
  bool has_merge_armature = false;
  bool has_missing_scripts = false;
  std::vector<std::string> humanoid_bones;
  std::optional<std::string> preview;
  std::optional<ParameterBudget> parameter_budget;
  std::optional<std::string> prefab_guid;
  std::optional<std::vector<std::string>> object_paths;
  std::optional<CandidateFootprint> footprint;
  friend bool operator==(const PrefabCandidate&, const PrefabCandidate&) = default;
};
TELVO_JSON_DECLARE_RECORD(PrefabCandidate);

struct ProductionStep {
  std::string key;
  std::string name;
  std::string state;
  std::string detail;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
  friend bool operator==(const ProductionStep&, const ProductionStep&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProductionStep);

struct SourceSnapshot {
  std::vector<SourceChoice> choices;
  std::vector<PreparedSource> sources;
  friend bool operator==(const SourceSnapshot&, const SourceSnapshot&) = default;
};
TELVO_JSON_DECLARE_RECORD(SourceSnapshot);

struct OptimizerState {
  bool enabled = false;
  std::optional<std::string> package_version;
  std::optional<json::Value> report;
  friend bool operator==(const OptimizerState&, const OptimizerState&) = default;
};
TELVO_JSON_DECLARE_RECORD(OptimizerState);

// The editor's receipt of a save-and-close request.
struct EditorCloseResult {
  std::string schema_version;
  std::string run_id;
  std::string close_id;
  std::string outcome;
  bool scenes_saved = false;
  bool assets_saved = false;
  bool editor_closed = false;
  std::string reason;
  std::string detail;
  friend bool operator==(const EditorCloseResult&, const EditorCloseResult&) = default;
};
TELVO_JSON_DECLARE_RECORD(EditorCloseResult);

struct ProductionRun {
  std::string schema_version;
  std::string created_at;
  std::optional<std::string> completed_at;
  std::uint64_t revision = 0;
  std::string run_id;
  std::string phase;
  std::string task_id;
  ProductionEditor editor;
  std::filesystem::path project_root;
  std::vector<SourceChoice> choices;
  std::vector<PreparedSource> sources;
  std::vector<PrefabCandidate> prefabs;
  std::string project_fingerprint;
  std::string unity_fingerprint;
  std::vector<ProductionStep> steps;
  std::optional<AssemblySelection> selection;
  std::optional<std::string> confirmed_digest;
  std::optional<std::string> snapshot_id;
  std::optional<AssemblySelection> snapshot_selection;
  std::optional<SourceSnapshot> snapshot_sources;
  std::optional<OptimizerState> snapshot_optimizer;
  std::optional<std::string> ft_pre_patch_snapshot;
  std::vector<ProductionRevision> revisions;
  std::vector<std::string> sdk_fixes_applied;
  std::optional<RecipeAdjustments> recipe_adjustments;
  std::vector<GarmentFitChanges> fit_changes;
  std::vector<AppliedFit> applied_fits;
  std::optional<std::string> observed_at;
  std::optional<std::string> recipe_id;
  std::map<std::string, std::string> package_pins;
  std::map<std::string, std::string> recipe_source_hashes;
  std::vector<RecipeMaterialResolution> recipe_materials;
  std::map<std::string, std::string> material_choices;
  std::map<std::string, std::string> recipe_material_sources;
  std::vector<RecipeDifference> recipe_differences;
  json::Value result;
  std::optional<std::string> error;
  std::optional<std::string> recovery;
  std::optional<EditorCloseResult> editor_close;
  std::optional<OptimizerState> optimizer;
  friend bool operator==(const ProductionRun&, const ProductionRun&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProductionRun);

}  // namespace telvo::orchestrator
