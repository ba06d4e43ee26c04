// A small Kelm recipe as stored text: an avatar and one outfit made from the package of digest
// `sha`, with the packages the header check asks for.
#pragma once

#include <string>

#include "core/json_write.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"

namespace telvo::testing {

inline std::string kelm_recipe_text(const std::string& id, const std::string& sha,
                                    const std::string& format = "0.5") {
  orchestrator::ProductionRecipe recipe;
  recipe.format_version = format;
  recipe.recipe_id = id;
  recipe.title = "Line";
  recipe.editor_version = "2022.3.22f1";
  recipe.materials = {{"avatar", "Avatar.unitypackage", std::string(64, 'f'), {}},
                      {"dress", "Dress.unitypackage", sha, {}}};
  recipe.avatar = {"avatar", "Assets/Avatar.prefab", {}};
  orchestrator::RecipeOutfit outfit;
  outfit.material_id = "dress";
  outfit.prefab_path = "Assets/Dress.prefab";
  recipe.outfits = {outfit};
  recipe.packages = {{std::string(orchestrator::kAvatarsSdkPackageId), "3.7.0"},
                     {std::string(orchestrator::kModularAvatarPackageId), "1.10.0"}};
  return json::to_compact_string(json::to_value(recipe).value());
}

}  // namespace telvo::testing
