#include "acquisition/recipe_drafts/recipe_reading.hpp"

#include <utility>

#include "core/json_codec.hpp"

namespace telvo::acquisition {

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
