// Sharing saved recipes: BOOTH product ids given to a recipe saved from a line, the share plan
// the user reviews (candidates and the product that would be shared, per material, with a
// digest), and the export that turns the reviewed plan into a share text, a file text and the
// shared declaration, remembering the reviewed choices by content hash.
//
// Called on the request thread; nothing is written before the export's last step.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/kelm_unity_adapter.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_plan_records.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"

namespace telvo::orchestrator {

// Sets every material's boothProductId from the saved choice for its content, else the single
// candidate, else none; then the header check.
Result<void, core::AppErrorV1> derive_recipe_from_run(const SavedRecipeStore& store, KelmUnityAdapter& adapter,
                                                      const ProductionRun& run, ProductionRecipe& recipe);

Result<RecipeSharePlan, core::AppErrorV1> build_recipe_share_plan(const SavedRecipeStore& store,
                                                                  KelmUnityAdapter& adapter,
                                                                  std::string_view recipe_id);

// `sources`: the reviewed material id -> BOOTH product id.
Result<RecipeShareExport, core::AppErrorV1> export_recipe_share(const SavedRecipeStore& store,
                                                                KelmUnityAdapter& adapter, std::string_view recipe_id,
                                                                std::string_view plan_digest,
                                                                const std::map<std::string, std::string>& sources);

}  // namespace telvo::orchestrator
