// Where saved recipes came from, and import: the origin recorded when a line is saved as a
// recipe, the effective recipe (BOOTH products received with a share filled in while the origin
// is current), the origin check before sharing, the reviewed source choices file, and the
// import of a share text as a saved recipe "shared-<digest>".
//
// Called on the request thread; load_recipe_and_origin also from production tasks and read
// workers. Files are replaced through a pending file and a rename.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"

namespace telvo::orchestrator {

// Material id -> the line's source ids whose content digest is the material's, in recipe order.
std::map<std::string, std::vector<std::string>> match_line_sources(const ProductionRun& run,
                                                                   const ProductionRecipe& recipe);

Result<void, core::AppErrorV1> record_line_recipe_origin(const SavedRecipeStore& store, const ProductionRun& run,
                                                         const ProductionRecipe& recipe);

Result<ProductionRecipe, core::AppErrorV1> load_recipe_and_origin(const SavedRecipeStore& store,
                                                                  std::string_view recipe_id);

// The current origin with references, its recipeDigest set to the recipe's digest; else
// "recipe_reinspect_for_share".
Result<RecipeOrigin, core::AppErrorV1> require_recipe_origin(const SavedRecipeStore& store,
                                                             const ProductionRecipe& recipe);

// Content hash -> BOOTH product id; empty when the file cannot be looked at.
Result<std::map<std::string, std::string>, core::AppErrorV1> read_recipe_source_choices(
    const SavedRecipeStore& store);
// Indented, members in byte order, through "recipe-source-choices.pending".
Result<void, core::AppErrorV1> write_recipe_source_choices(const SavedRecipeStore& store,
                                                           const std::map<std::string, std::string>& choices);

// The stored document, new (revision 1) or the same declaration imported before.
Result<StoredRecipeDocument, core::AppErrorV1> import_shared_recipe(const SavedRecipeStore& store,
                                                                    std::string_view text);

}  // namespace telvo::orchestrator
