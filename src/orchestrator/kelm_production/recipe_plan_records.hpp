// Recipe records that exist at the Kelm router's boundary: how each recipe material resolves
// against the held packages, the material plan, the differences between a recipe and a run, the
// share plan and export, and the summary of a saved recipe in the recipe list.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace telvo::orchestrator {

// Also the material resolution status of the recipe codec: one enumeration.
enum class RecipeMaterialStatus : std::uint8_t {
  ready,
  material_choice_required,
  material_not_downloaded,
  material_not_owned,
  material_missing,
};
TELVO_JSON_DECLARE_ENUM(RecipeMaterialStatus);

enum class RecipeDifferenceKind : std::uint8_t {
  material_file_changed,
  prefab_mapped,
  prefab_missing,
  fit_objects_missing,
  lighting_material_missing,
};
TELVO_JSON_DECLARE_ENUM(RecipeDifferenceKind);

struct MaterialPackage {
  std::string source_id;
  std::string package_name;
  std::string sha256;
  friend bool operator==(const MaterialPackage&, const MaterialPackage&) = default;
};
TELVO_JSON_DECLARE_RECORD(MaterialPackage);

struct RecipeMaterialResolution {
  std::string material_id;
  std::string package_name;
  std::optional<std::string> booth_product_id;
  RecipeMaterialStatus status = RecipeMaterialStatus::ready;
  std::optional<MaterialPackage> resolved;
  std::vector<MaterialPackage> candidates;
  std::vector<std::string> download_names;
  friend bool operator==(const RecipeMaterialResolution&, const RecipeMaterialResolution&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeMaterialResolution);

struct RecipeMaterialPlan {
  std::string recipe_id;
  std::vector<RecipeMaterialResolution> materials;
  std::map<std::string, std::string> material_choices;
  bool ready = false;
  std::string plan_digest;
  friend bool operator==(const RecipeMaterialPlan&, const RecipeMaterialPlan&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeMaterialPlan);

struct RecipeDifference {
  RecipeDifferenceKind kind = RecipeDifferenceKind::material_file_changed;
  std::string material_id;
  std::string before;
  std::optional<std::string> after;
  std::optional<std::string> rule;
  std::vector<std::string> paths;
  std::uint64_t count = 0;
  friend bool operator==(const RecipeDifference&, const RecipeDifference&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeDifference);

struct RecipeShareMaterial {
  std::string material_id;
  std::string package_name;
  std::vector<std::string> candidates;
  std::optional<std::string> selected_product_id;
  friend bool operator==(const RecipeShareMaterial&, const RecipeShareMaterial&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeShareMaterial);

struct RecipeSharePlan {
  std::string recipe_id;
  std::uint64_t revision = 0;
  std::string title;
  std::vector<RecipeShareMaterial> materials;
  std::string plan_digest;
  friend bool operator==(const RecipeSharePlan&, const RecipeSharePlan&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeSharePlan);

// The details of a saved recipe that reads as a valid recipe of its own id.
struct RecipeSummaryDetails {
  std::string avatar_name;
  std::uint64_t outfit_count = 0;
  std::uint64_t material_count = 0;
  std::uint64_t package_count = 0;
  std::vector<std::string> booth_product_ids;
  friend bool operator==(const RecipeSummaryDetails&, const RecipeSummaryDetails&) = default;
};

// Written with four keys, or nine when it carries its details (all five or none).
struct RecipeSummary {
  std::string recipe_id;
  std::uint64_t revision = 0;
  std::string title;
  std::string updated_at;
  std::optional<RecipeSummaryDetails> details;
  friend bool operator==(const RecipeSummary&, const RecipeSummary&) = default;
};
TELVO_JSON_DECLARE_KIND(RecipeSummary);

}  // namespace telvo::orchestrator
