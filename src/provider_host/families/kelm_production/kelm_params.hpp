// The parameters of the "kelm.production." methods: one params record per method (or per set of
// methods with the same members), and the rules of their members.
//
// A record is read by its table, which refuses only what the family answers "Unknown keys or
// unsupported production version.": a member it does not name, a member it requires missing, or
// a "schemaVersion" other than the text "0.1". Its members are read so that nothing else refuses
// them: a text member as the empty text when it is not a text, every other member as the JSON it
// is (an optional member as none when absent, null included when present). The handlers check
// them with the rules below, in the order the method answers its faults, so that with several
// faults the first in that order is the one answered. Each rule returns the member's checked
// value or its route error ("telvo.kelm_production." + code, message in "detail"); a wrong JSON
// type is the member's failure, never a crash.
//
// Pure functions; any thread.
//
// Long because it declares the params record of every one of the family's fifty-one methods.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_production/texture_records.hpp"

namespace telvo::provider_host {

template <typename T>
using KelmParam = Result<T, core::AppErrorV1>;

// ---- Params records ------------------------------------------------------------------------

// "schemaVersion": "0.1", in every record.
struct KelmVersion {
  std::string schema_version;
};
TELVO_JSON_DECLARE_RECORD(KelmVersion);

// list, listFits, listRecipes.
struct KelmNoParams {
  KelmVersion version;
};
TELVO_JSON_DECLARE_RECORD(KelmNoParams);

// get, rollbackPlan, planLighting, open, reinspect, delete, releaseState, localTest,
// bakeTurntable.
struct KelmRunParams {
  KelmVersion version;
  std::string run_id;
};
TELVO_JSON_DECLARE_RECORD(KelmRunParams);

// getRecipe, recipeImage, recipeSharePlan.
struct KelmRecipeParams {
  KelmVersion version;
  std::string recipe_id;
};
TELVO_JSON_DECLARE_RECORD(KelmRecipeParams);

// previewRecipeShare, importRecipe.
struct KelmTextParams {
  KelmVersion version;
  std::string text;
};
TELVO_JSON_DECLARE_RECORD(KelmTextParams);

struct KelmPlanParams {
  KelmVersion version;
  std::string run_id;
  json::Value selection;
};
TELVO_JSON_DECLARE_RECORD(KelmPlanParams);

struct KelmPreviewImageParams {
  KelmVersion version;
  std::string run_id;
  std::string path;
};
TELVO_JSON_DECLARE_RECORD(KelmPreviewImageParams);

struct KelmRevisionPlanParams {
  KelmVersion version;
  std::string run_id;
  std::string revision_id;
};
TELVO_JSON_DECLARE_RECORD(KelmRevisionPlanParams);

struct KelmFaceTrackingPlanParams {
  KelmVersion version;
  std::string run_id;
  std::string menu_id;
};
TELVO_JSON_DECLARE_RECORD(KelmFaceTrackingPlanParams);

struct KelmOutfitRemovalPlanParams {
  KelmVersion version;
  std::string run_id;
  std::string source_id;
};
TELVO_JSON_DECLARE_RECORD(KelmOutfitRemovalPlanParams);

struct KelmTextureMemoryPlanParams {
  KelmVersion version;
  std::string run_id;
  json::Value platform;
  json::Value target_rank;
};
TELVO_JSON_DECLARE_RECORD(KelmTextureMemoryPlanParams);

struct KelmRecipeMaterialPlanParams {
  KelmVersion version;
  std::string recipe_id;
  std::optional<json::Value> material_choices;
};
TELVO_JSON_DECLARE_RECORD(KelmRecipeMaterialPlanParams);

struct KelmRecipeApplyPlanParams {
  KelmVersion version;
  std::string run_id;
  std::string recipe_id;
  std::optional<json::Value> avatar_global_object_id;
  std::optional<json::Value> material_choices;
};
TELVO_JSON_DECLARE_RECORD(KelmRecipeApplyPlanParams);

struct KelmPrepareParams {
  KelmVersion version;
  json::Value sources;
  std::string editor_path;
};
TELVO_JSON_DECLARE_RECORD(KelmPrepareParams);

struct KelmPrepareRecipeParams {
  KelmVersion version;
  std::string recipe_id;
  std::string editor_path;
  std::optional<json::Value> material_choices;
};
TELVO_JSON_DECLARE_RECORD(KelmPrepareRecipeParams);

struct KelmAssembleParams {
  KelmVersion version;
  std::string run_id;
  json::Value plan_digest;
  json::Value selection;
  std::optional<json::Value> recipe_differences_confirmed;
};
TELVO_JSON_DECLARE_RECORD(KelmAssembleParams);

struct KelmApplyRecipeParams {
  KelmVersion version;
  std::string run_id;
  std::string recipe_id;
  json::Value plan_digest;
  json::Value choice;
  std::optional<json::Value> avatar_global_object_id;
  std::optional<json::Value> material_choices;
  std::optional<json::Value> recipe_differences_confirmed;
};
TELVO_JSON_DECLARE_RECORD(KelmApplyRecipeParams);

struct KelmSdkFixParams {
  KelmVersion version;
  std::string run_id;
  json::Value fixes;
};
TELVO_JSON_DECLARE_RECORD(KelmSdkFixParams);

struct KelmOptimizerParams {
  KelmVersion version;
  std::string run_id;
  json::Value enabled;
};
TELVO_JSON_DECLARE_RECORD(KelmOptimizerParams);

struct KelmChangeSourcesParams {
  KelmVersion version;
  std::string run_id;
  json::Value sources;
};
TELVO_JSON_DECLARE_RECORD(KelmChangeSourcesParams);

struct KelmRollbackParams {
  KelmVersion version;
  std::string run_id;
  json::Value plan_digest;
  std::optional<json::Value> target;
};
TELVO_JSON_DECLARE_RECORD(KelmRollbackParams);

struct KelmRestoreRevisionParams {
  KelmVersion version;
  std::string run_id;
  std::string revision_id;
  json::Value plan_digest;
};
TELVO_JSON_DECLARE_RECORD(KelmRestoreRevisionParams);

struct KelmApplyLightingParams {
  KelmVersion version;
  std::string run_id;
  json::Value plan_digest;
  json::Value materials;
};
TELVO_JSON_DECLARE_RECORD(KelmApplyLightingParams);

struct KelmApplyTextureMemoryParams {
  KelmVersion version;
  std::string run_id;
  json::Value platform;
  json::Value target_rank;
  json::Value plan_digest;
  json::Value textures;
};
TELVO_JSON_DECLARE_RECORD(KelmApplyTextureMemoryParams);

struct KelmFaceTrackingPatchParams {
  KelmVersion version;
  std::string run_id;
  std::string menu_id;
  json::Value plan_digest;
  json::Value confirm_trusted_code;
};
TELVO_JSON_DECLARE_RECORD(KelmFaceTrackingPatchParams);

struct KelmRemoveOutfitParams {
  KelmVersion version;
  std::string run_id;
  std::string source_id;
  json::Value plan_digest;
  json::Value confirmed;
};
TELVO_JSON_DECLARE_RECORD(KelmRemoveOutfitParams);

struct KelmCloseEditorParams {
  KelmVersion version;
  std::string run_id;
  json::Value confirmed;
};
TELVO_JSON_DECLARE_RECORD(KelmCloseEditorParams);

struct KelmSaveFitParams {
  KelmVersion version;
  std::string run_id;
  std::string source_id;
  std::string name;
  json::Value changes_digest;
};
TELVO_JSON_DECLARE_RECORD(KelmSaveFitParams);

struct KelmRenameFitParams {
  KelmVersion version;
  json::Value fit_id;
  std::string name;
};
TELVO_JSON_DECLARE_RECORD(KelmRenameFitParams);

struct KelmDeleteFitParams {
  KelmVersion version;
  json::Value fit_id;
};
TELVO_JSON_DECLARE_RECORD(KelmDeleteFitParams);

struct KelmCapacityParams {
  KelmVersion version;
  json::Value capacity;
};
TELVO_JSON_DECLARE_RECORD(KelmCapacityParams);

struct KelmSaveRecipeParams {
  KelmVersion version;
  std::string run_id;
  std::string title;
};
TELVO_JSON_DECLARE_RECORD(KelmSaveRecipeParams);

struct KelmRenameRecipeParams {
  KelmVersion version;
  std::string recipe_id;
  json::Value expected_revision;
  std::string title;
};
TELVO_JSON_DECLARE_RECORD(KelmRenameRecipeParams);

struct KelmDeleteRecipeParams {
  KelmVersion version;
  std::string recipe_id;
  json::Value expected_revision;
};
TELVO_JSON_DECLARE_RECORD(KelmDeleteRecipeParams);

struct KelmExportRecipeParams {
  KelmVersion version;
  std::string recipe_id;
  std::string plan_digest;  // as the share plan gave it; checked there
  json::Value sources;
};
TELVO_JSON_DECLARE_RECORD(KelmExportRecipeParams);

struct KelmUploadParams {
  KelmVersion version;
  std::string run_id;
  json::Value avatar_name;
  json::Value rights_confirmed;
};
TELVO_JSON_DECLARE_RECORD(KelmUploadParams);

struct KelmTurntableFrameParams {
  KelmVersion version;
  std::string run_id;
  json::Value index;
};
TELVO_JSON_DECLARE_RECORD(KelmTurntableFrameParams);

// The share images: every member is read and checked by the table (a run id text, a frame index
// of 0 to 59, "png" or "gif", null or a share code; an input file name), as the two methods
// answer every fault of their params alike.
struct KelmShareExportParams {
  KelmVersion version;
  std::string run_id;
  std::uint32_t index = 0;
  std::string format;
  json::Value code;  // null or a share code
};
TELVO_JSON_DECLARE_RECORD(KelmShareExportParams);

struct KelmShareReadParams {
  KelmVersion version;
  std::string input_id;
};
TELVO_JSON_DECLARE_RECORD(KelmShareReadParams);

// ---- Member rules --------------------------------------------------------------------------

// The text, else "params_invalid" "Missing <key>." (a member that is not a text reads as empty).
KelmParam<std::string> required_text(std::string text, std::string_view key);
// Some text is empty, longer than 600 characters or holds a NUL.
bool has_invalid_bounded_text(std::span<const std::string> texts);

// Material id -> source id, at most 64, ids of 1 to 100 ASCII letters, digits, "_" and "-",
// values of 1 to 256 bytes without NUL. Absent: no choices.
KelmParam<std::map<std::string, std::string>> read_material_choices(const std::optional<json::Value>& value);
// Absent: false; present: only true.
KelmParam<bool> read_recipe_differences_confirmed(const std::optional<json::Value>& value);
// closeEditor: "confirmed" must be true.
KelmParam<void> require_close_confirmed(const json::Value& confirmed);
// Absent: none; present: a non-empty text of at most 256 bytes without NUL.
KelmParam<std::optional<std::string>> read_avatar_global_object_id(const std::optional<json::Value>& value);
// At most 128 bytes of ASCII letters, digits, "_" and "-".
KelmParam<std::string> read_revision_id(std::string id);
// 64 lower-case hexadecimal digits.
KelmParam<std::string> read_plan_digest(const json::Value& value);
KelmParam<std::string> read_changes_digest(const json::Value& value);
// "fit-" and 1 to 72 more ASCII letters, digits, "_" or "-".
KelmParam<std::string> read_fit_id(const json::Value& value);
// At most 80 characters, not only white space.
KelmParam<std::string> read_fit_name(std::string name);
// removeOutfit and planOutfitRemoval: at most 256 characters, no NUL.
KelmParam<std::string> read_outfit_source_id(std::string id);
// removeOutfit: "confirmed" must be true.
KelmParam<void> require_removal_confirmed(const json::Value& confirmed);
// faceTrackingPatch: "menuId" (text, 64 lower-case hex digits) with "confirmTrustedCode" true.
KelmParam<std::string> read_confirmed_menu(std::string menu, const json::Value& confirm_trusted_code);

KelmParam<orchestrator::TexturePlatform> read_texture_platform(const json::Value& value);
// A rank, and one of excellent, good, medium, poor.
KelmParam<orchestrator::TextureRank> read_target_rank(const json::Value& value);
KelmParam<orchestrator::RecipeApplyChoice> read_apply_choice(const json::Value& value);
// "selection_invalid" with the reader's text.
KelmParam<orchestrator::AssemblySelection> read_selection(json::Value value);
// "sources_invalid" with the reader's text.
KelmParam<std::vector<orchestrator::SourceChoice>> read_source_choices(json::Value value);
// exportRecipe: material id -> BOOTH product id.
KelmParam<std::map<std::string, std::string>> read_recipe_sources(const json::Value& value);
// 1 to 16 names.
KelmParam<std::vector<std::string>> read_sdk_fixes(const json::Value& value);
KelmParam<bool> read_optimizer_enabled(const json::Value& value);
// 1 to 512 distinct paths accepted by `is_material`.
KelmParam<std::vector<std::string>> read_review_materials(const json::Value& value,
                                                          const std::function<bool(std::string_view)>& is_material);
// 1 to 2048 distinct paths accepted by `is_texture`.
KelmParam<std::vector<std::string>> read_review_textures(const json::Value& value,
                                                         const std::function<bool(std::string_view)>& is_texture);
// 1, 2 or 3 as a JSON integer without sign or fraction.
KelmParam<std::uint64_t> read_capacity(const json::Value& value);
// 1 to 2^53 - 1; an integral float is taken as its integer.
KelmParam<std::uint64_t> read_expected_revision(const json::Value& value);
// previewImage: a preview path.
KelmParam<std::string> read_preview_path(std::string path);

}  // namespace telvo::provider_host
