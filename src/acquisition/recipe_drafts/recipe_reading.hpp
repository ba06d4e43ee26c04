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

#include "core/json_record.hpp"
#include "orchestrator/kelm_recipe/recipe_records.hpp"

namespace telvo::acquisition {

// The recipe records and their one set of tables belong to Kelm recipes.
using orchestrator::BindingMode;
using orchestrator::FitObject;
using orchestrator::FitQuat;
using orchestrator::FitVec3;
using orchestrator::ProductionRecipe;
using orchestrator::RecipeAdjustments;
using orchestrator::RecipeFit;
using orchestrator::RecipeLighting;
using orchestrator::RecipeMaterial;
using orchestrator::RecipeOutfit;
using orchestrator::RecipePrefab;

Result<ProductionRecipe, json::ReadError> deserialize_production_recipe_acq(json::Value value);
Result<FitObject, json::ReadError> deserialize_fit_object_acq(json::Value value);
Result<FitVec3, json::ReadError> deserialize_fit_vec3_acq(json::Value value);
Result<FitQuat, json::ReadError> deserialize_fit_quat_acq(json::Value value);

}  // namespace telvo::acquisition
