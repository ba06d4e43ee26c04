// The source statements of a recipe share: the user's reviewed choice of source per material
// becomes a RecipeSourceStatement, with the shop name from the library where the recipe format
// carries one. The recipe export checks the choices before and stores the statements after.
//
// Calls the library lookup on the calling thread; no state of its own.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"

namespace telvo::orchestrator {

// The shop name the library records for a product id, none when it knows no such product or no
// shop name; a failure to read the library is the failure. The Unity adapter's library lookup.
using LibraryShopNameLookup =
    std::function<Result<std::optional<std::string>, core::AppErrorV1>(std::string_view product_id)>;

// One (material id, statement) pair per choice, in ascending material id order. Formats "0.5"
// and "0.6": a BoothRecipeSource of the chosen product, with the library's shop name, else the
// shop name of the recorded statement of that material when it is a BOOTH statement of the same
// product, else none; the first lookup failure ends the step. Other formats: the chosen text,
// without a lookup.
Result<std::vector<std::pair<std::string, RecipeSourceStatement>>, core::AppErrorV1> make_recipe_source_statements(
    const std::map<std::string, std::string>& choices, const ProductionRecipe& recipe,
    const std::map<std::string, RecipeSourceStatement>& recorded, const LibraryShopNameLookup& lookup);

}  // namespace telvo::orchestrator
