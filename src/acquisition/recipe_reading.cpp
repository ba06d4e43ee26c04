#include "acquisition/recipe_reading.hpp"

#include <utility>

#include "core/json_codec.hpp"

namespace telvo::acquisition {

TELVO_JSON_ENUM(BindingMode, "merge_armature", "attach_to_bone")

TELVO_JSON_RECORD(FitVec3, "FitVec3", refuse_unknown,
                  field<&R::x>("x"), field<&R::y>("y"), field<&R::z>("z"))

TELVO_JSON_RECORD(FitQuat, "FitQuat", refuse_unknown,
                  field<&R::x>("x"), field<&R::y>("y"), field<&R::z>("z"), field<&R::w>("w"))

TELVO_JSON_RECORD(FitObject, "FitObject", refuse_unknown,
                  field<&R::path>("path"),
                  field<&R::local_position>("localPosition"),
                  field<&R::local_rotation>("localRotation"),
                  field<&R::local_scale>("localScale"))

TELVO_JSON_RECORD(RecipeFit, "RecipeFit", refuse_unknown,
                  field<&R::material_id>("materialId"),
                  field<&R::objects>("objects"))

TELVO_JSON_RECORD(RecipeLighting, "RecipeLighting", refuse_unknown,
                  field<&R::material_id>("materialId").null_refused(),
                  field<&R::material>("material"),
                  field<&R::min>("min"),
                  field<&R::max>("max"))

TELVO_JSON_RECORD(RecipeAdjustments, "RecipeAdjustments", refuse_unknown,
                  field<&R::lighting>("lighting"),
                  field<&R::sdk_fixes>("sdkFixes"),
                  field<&R::fits>("fits").defaulted(),
                  field<&R::optimizer>("optimizer").defaulted())

TELVO_JSON_RECORD(RecipeOutfit, "RecipeOutfit", refuse_unknown,
                  field<&R::material_id>("materialId"),
                  field<&R::prefab_path>("prefabPath"),
                  field<&R::prefab_guid>("prefabGuid").null_refused(),
                  field<&R::mode>("mode"),
                  field<&R::bone>("bone"),
                  field<&R::toggle_name>("toggleName"),
                  field<&R::active>("active"),
                  field<&R::saved>("saved").defaulted(),
                  field<&R::group>("group").defaulted())

TELVO_JSON_RECORD(RecipePrefab, "RecipePrefab", refuse_unknown,
                  field<&R::material_id>("materialId"),
                  field<&R::prefab_path>("prefabPath"),
                  field<&R::prefab_guid>("prefabGuid").null_refused())

TELVO_JSON_RECORD(RecipeMaterial, "RecipeMaterial", refuse_unknown,
                  field<&R::id>("id"),
                  field<&R::package_name>("packageName"),
                  field<&R::sha256>("sha256"),
                  field<&R::booth_product_id>("boothProductId").null_refused())

TELVO_JSON_RECORD(ProductionRecipe, "ProductionRecipe", refuse_unknown,
                  field<&R::format_version>("formatVersion"),
                  field<&R::recipe_id>("recipeId"),
                  field<&R::title>("title"),
                  field<&R::editor_version>("editorVersion"),
                  field<&R::materials>("materials"),
                  field<&R::avatar>("avatar"),
                  field<&R::outfits>("outfits"),
                  field<&R::packages>("packages"),
                  field<&R::adjustments>("adjustments").defaulted())

Result<ProductionRecipe, json::ReadError> deserialize_production_recipe_acq(json::Value value) {
  return json::from_value<ProductionRecipe>(std::move(value));
}

Result<FitObject, json::ReadError> deserialize_fit_object_acq(json::Value value) {
  return json::from_value<FitObject>(std::move(value));
}

Result<FitVec3, json::ReadError> deserialize_fit_vec3_acq(json::Value value) {
  return json::from_value<FitVec3>(std::move(value));
}

Result<FitQuat, json::ReadError> deserialize_fit_quat_acq(json::Value value) {
  return json::from_value<FitQuat>(std::move(value));
}

}  // namespace telvo::acquisition
