// The acquisition side's reading of recipe documents: before library files are removed, the
// library maintenance code reads the `recipe` of every stored recipe document as a
// ProductionRecipe to find the materials it refers to ("reference_read_failed" on a reading
// error). Garment fits are read only inside RecipeAdjustments.
//
// Every record is read in object or array form (forms mix freely across levels) and refuses
// unknown keys. Absent optional texts give none but a null one is refused; only `adjustments`
// reads null as none. The reader checks form only: no trimming, bounds or cross-references.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace telvo::acquisition {

// "merge_armature", "attach_to_bone".
enum class BindingMode : std::uint8_t { merge_armature, attach_to_bone };
TELVO_JSON_DECLARE_ENUM(BindingMode);

struct FitVec3 {
  double x = 0;
  double y = 0;
  double z = 0;
  friend bool operator==(const FitVec3&, const FitVec3&) = default;
};
TELVO_JSON_DECLARE_RECORD(FitVec3);

struct FitQuat {
  double x = 0;
  double y = 0;
  double z = 0;
  double w = 0;
  friend bool operator==(const FitQuat&, const FitQuat&) = default;
};
TELVO_JSON_DECLARE_RECORD(FitQuat);

struct FitObject {
  std::string path;
  FitVec3 local_position;
  FitQuat local_rotation;
  FitVec3 local_scale;
  friend bool operator==(const FitObject&, const FitObject&) = default;
};
TELVO_JSON_DECLARE_RECORD(FitObject);

struct RecipeFit {
  std::string material_id;
  std::vector<FitObject> objects;
  friend bool operator==(const RecipeFit&, const RecipeFit&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeFit);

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
  std::vector<RecipeFit> fits;  // absent: empty
  bool optimizer = false;       // absent: false
  friend bool operator==(const RecipeAdjustments&, const RecipeAdjustments&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeAdjustments);

struct RecipeOutfit {
  std::string material_id;
  std::string prefab_path;
  std::optional<std::string> prefab_guid;
  BindingMode mode = BindingMode::merge_armature;
  std::string bone;
  std::string toggle_name;
  bool active = false;
  bool saved = true;   // absent: true
  std::string group;   // absent: empty
  friend bool operator==(const RecipeOutfit&, const RecipeOutfit&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeOutfit);

struct RecipePrefab {
  std::string material_id;
  std::string prefab_path;
  std::optional<std::string> prefab_guid;
  friend bool operator==(const RecipePrefab&, const RecipePrefab&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipePrefab);

struct RecipeMaterial {
  std::string id;
  std::string package_name;
  std::string sha256;
  std::optional<std::string> booth_product_id;
  friend bool operator==(const RecipeMaterial&, const RecipeMaterial&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeMaterial);

struct ProductionRecipe {
  std::string format_version;
  std::string recipe_id;
  std::string title;
  std::string editor_version;
  std::vector<RecipeMaterial> materials;
  RecipePrefab avatar;
  std::vector<RecipeOutfit> outfits;
  std::map<std::string, std::string> packages;  // package id -> exact version, by key
  std::optional<RecipeAdjustments> adjustments;
  friend bool operator==(const ProductionRecipe&, const ProductionRecipe&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProductionRecipe);

Result<ProductionRecipe, json::ReadError> deserialize_production_recipe_acq(json::Value value);
Result<FitObject, json::ReadError> deserialize_fit_object_acq(json::Value value);
Result<FitVec3, json::ReadError> deserialize_fit_vec3_acq(json::Value value);
Result<FitQuat, json::ReadError> deserialize_fit_quat_acq(json::Value value);

}  // namespace telvo::acquisition
