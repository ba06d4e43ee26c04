// Recipe documents of Kelm production: the recipe itself with its materials, avatar, outfits and
// adjustments, the shared form with its source statements, the stored form, and the apply plan
// with its conflicts, targets and the apply target handed to the editor.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "orchestrator/kelm_production/fit_records.hpp"
#include "orchestrator/kelm_production/recipe_plan_records.hpp"
#include "orchestrator/kelm_production/selection_records.hpp"

namespace telvo::orchestrator {

struct RecipeMaterial {
  std::string id;
  std::string package_name;
  std::string sha256;
  std::optional<std::string> booth_product_id;
  friend bool operator==(const RecipeMaterial&, const RecipeMaterial&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeMaterial);

struct RecipePrefab {
  std::string material_id;
  std::string prefab_path;
  std::optional<std::string> prefab_guid;
  friend bool operator==(const RecipePrefab&, const RecipePrefab&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipePrefab);

struct RecipeOutfit : OutfitBinding {
  std::string material_id;
  std::string prefab_path;
  std::optional<std::string> prefab_guid;
  friend bool operator==(const RecipeOutfit&, const RecipeOutfit&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeOutfit);

struct RecipeFit {
  std::string material_id;
  std::vector<FitObject> objects;
  friend bool operator==(const RecipeFit&, const RecipeFit&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeFit);

// `min` and `max` are the material file's number texts.
struct RecipeLighting {
  std::optional<std::string> material_id;
  std::string material;
  std::string min;
  std::string max;
  friend bool operator==(const RecipeLighting&, const RecipeLighting&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeLighting);

struct RecipeAdjustments {
  std::vector<RecipeLighting> lighting;
  std::vector<std::string> sdk_fixes;
  std::vector<RecipeFit> fits;  // written only when not empty
  bool optimizer = false;       // written only when true
  friend bool operator==(const RecipeAdjustments&, const RecipeAdjustments&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeAdjustments);

// The package ids a recipe pins: the avatar SDK and Modular Avatar always, Avatar Optimizer for
// lines with the optimizer enabled (format "0.6").
inline constexpr std::string_view kAvatarsSdkPackageId = "com.vrchat.avatars";
inline constexpr std::string_view kModularAvatarPackageId = "nadena.dev.modular-avatar";
inline constexpr std::string_view kAvatarOptimizerPackageId = "com.anatawa12.avatar-optimizer";

struct ProductionRecipe {
  std::string format_version;
  std::string recipe_id;
  std::string title;
  std::string editor_version;
  std::vector<RecipeMaterial> materials;
  RecipePrefab avatar;
  std::vector<RecipeOutfit> outfits;
  std::map<std::string, std::string> packages;
  std::optional<RecipeAdjustments> adjustments;
  friend bool operator==(const ProductionRecipe&, const ProductionRecipe&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProductionRecipe);

struct BoothRecipeSource {
  std::string booth_product_id;
  std::optional<std::string> shop_name;
  friend bool operator==(const BoothRecipeSource&, const BoothRecipeSource&) = default;
};
TELVO_JSON_DECLARE_RECORD(BoothRecipeSource);

// A material's source statement: a bare product id text or the BOOTH form, written untagged.
struct RecipeSourceStatement {
  std::variant<std::string, BoothRecipeSource> value;
  RecipeSourceStatement() = default;
  RecipeSourceStatement(std::string product_id) : value(std::move(product_id)) {}
  RecipeSourceStatement(BoothRecipeSource source) : value(std::move(source)) {}
  friend bool operator==(const RecipeSourceStatement&, const RecipeSourceStatement&) = default;
};
TELVO_JSON_DECLARE_KIND(RecipeSourceStatement);

struct SharedRecipe {
  std::string format_version;
  ProductionRecipe recipe;
  std::map<std::string, RecipeSourceStatement> sources;  // by material id
  friend bool operator==(const SharedRecipe&, const SharedRecipe&) = default;
};
TELVO_JSON_DECLARE_RECORD(SharedRecipe);

struct RecipeShareExport {
  std::string share_code;
  std::string file_text;
  SharedRecipe document;
  friend bool operator==(const RecipeShareExport&, const RecipeShareExport&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeShareExport);

// The recipe is held as stored, never read as a recipe on the way.
struct StoredRecipeDocument {
  json::Value recipe;
  std::uint64_t revision = 0;
  std::string updated_at;
  friend bool operator==(const StoredRecipeDocument&, const StoredRecipeDocument&) = default;
};
TELVO_JSON_DECLARE_RECORD(StoredRecipeDocument);

// Where a saved recipe came from: the production inputs matched to each material when it was
// saved from a run, or the sources and statements received with a share. Maps are held and
// written in key byte order.
struct RecipeOrigin {
  std::string recipe_digest;
  std::optional<std::string> pending_rename_digest;  // set while a rename is under way
  std::map<std::string, std::vector<std::string>> inputs;
  bool references_observed = false;
  std::map<std::string, std::string> received_sources;
  std::map<std::string, RecipeSourceStatement> received_statements;  // written only when not empty
  friend bool operator==(const RecipeOrigin&, const RecipeOrigin&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeOrigin);

// How a reviewed recipe is applied ("choice" of the apply request).
enum class RecipeApplyChoice : std::uint8_t { recipe_wins, avatar_wins, new_avatar };
TELVO_JSON_DECLARE_ENUM(RecipeApplyChoice);

struct RecipeApplyConflict {
  std::string source_id;
  std::string package_name;
  std::string field;
  json::Value current;
  json::Value incoming;
  friend bool operator==(const RecipeApplyConflict&, const RecipeApplyConflict&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeApplyConflict);

struct RecipeAvatarTarget {
  std::string global_object_id;
  std::string name;
  bool verified = false;
  friend bool operator==(const RecipeAvatarTarget&, const RecipeAvatarTarget&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeAvatarTarget);

struct RecipeApplyPlan {
  std::string run_id;
  std::string recipe_id;
  std::string title;
  std::string avatar_name;
  std::string avatar_global_object_id;
  std::string plan_digest;
  std::vector<RecipeApplyConflict> conflicts;
  std::uint64_t retained_outfits = 0;
  std::optional<std::string> overlay_blocker;
  AssemblySelection recipe_selection;
  AssemblySelection current_selection;
  std::vector<RecipeAvatarTarget> targets;
  std::vector<FitRef> fits;
  std::vector<RecipeMaterialResolution> materials;
  std::map<std::string, std::string> material_choices;
  std::vector<RecipeDifference> recipe_differences;
  bool can_apply = false;
  friend bool operator==(const RecipeApplyPlan&, const RecipeApplyPlan&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeApplyPlan);

// Which avatar a recipe application writes to ("applyTarget" of the bridge request).
struct RecipeApplyTarget {
  std::string avatar_global_object_id;
  std::optional<std::string> new_avatar_key;
  std::vector<std::string> write_source_ids;
  friend bool operator==(const RecipeApplyTarget&, const RecipeApplyTarget&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeApplyTarget);

}  // namespace telvo::orchestrator
