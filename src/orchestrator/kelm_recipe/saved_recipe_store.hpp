// The saved recipes of the Kelm production store: listing, loading with the validity checks,
// the still image, rename and delete at an expected revision, the still written when a line is
// saved as a recipe, and the origin record kept in step with a rename. Documents are read and
// written by the recipe document store under "recipes-v04"; stills live in "recipe-stills",
// origins in "recipe-origins", each written to "<id>.pending" and renamed over "<id>.png" /
// "<id>.json".
//
// No lock and no state of its own; callers serialise the changes of one recipe (the document
// store's revision check refuses the second writer).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_plan_records.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/recipe_document_store.hpp"

namespace telvo::orchestrator {

inline constexpr std::uint64_t kMaxRecipeRevision = 9'007'199'254'740'991ULL;  // 2^53 - 1

struct SavedRecipeStore {
  std::filesystem::path root;  // the Kelm production store
  std::function<std::string()> clock;
};

// Loads a line by its id (the engine's loader); any failure counts as unreadable.
using LineLoader = std::function<Result<ProductionRun, core::AppErrorV1>(std::string_view run_id)>;

// The folder of the stored Kelm recipes: the store root joined with "recipes-v04". Touches no file.
std::filesystem::path recipes_directory_name(const std::filesystem::path& store_root);
RecipeDocumentStore saved_recipe_documents(const SavedRecipeStore& store);
std::filesystem::path recipe_still_path(const SavedRecipeStore& store, std::string_view recipe_id);
std::filesystem::path recipe_origin_path(const SavedRecipeStore& store, std::string_view recipe_id);

// Newest first (updatedAt descending, then recipe id); unreadable documents are left out.
Result<std::vector<RecipeSummary>, core::AppErrorV1> list_saved_recipes(const SavedRecipeStore& store);

// The stored document after the validity checks: params_invalid "Invalid Recipe identity." for
// an id that breaks the rule, store_failed when it cannot be read, recipe_missing without one.
Result<StoredRecipeDocument, core::AppErrorV1> load_saved_recipe(const SavedRecipeStore& store,
                                                                 std::string_view recipe_id);

Result<std::optional<std::string>, core::AppErrorV1> read_recipe_image(const SavedRecipeStore& store,
                                                                       std::string_view recipe_id);

Result<StoredRecipeDocument, core::AppErrorV1> read_recipe_at_revision(const SavedRecipeStore& store,
                                                                       std::string_view recipe_id,
                                                                       std::uint64_t expected_revision);

// Replaces only the stored JSON's "title" member; the revision goes up by one.
Result<StoredRecipeDocument, core::AppErrorV1> rename_saved_recipe(const SavedRecipeStore& store,
                                                                   std::string_view recipe_id,
                                                                   std::uint64_t expected_revision,
                                                                   const std::string& title);

// Refused while a line names the recipe; removes the still, then the document. The origin stays.
Result<void, core::AppErrorV1> delete_saved_recipe(const SavedRecipeStore& store, const LineLoader& load_line,
                                                   std::string_view recipe_id, std::uint64_t expected_revision);

// Best effort: the line's first front preview, read from the line's stills, becomes the recipe's.
void write_recipe_stills(const SavedRecipeStore& store, const ProductionRun& run, std::string_view recipe_id);

// Indented JSON through "<id>.pending"; "recipe_store_failed" on failure.
Result<void, core::AppErrorV1> write_recipe_origin(const SavedRecipeStore& store, std::string_view recipe_id,
                                                   const RecipeOrigin& origin);
// The origin of `recipe_id`: none when there is no file; "recipe_store_failed" when it cannot be
// read; a file that does not read as an origin gives none in `parsed`.
struct StoredOriginFile {
  bool exists = false;
  std::optional<RecipeOrigin> parsed;
};
Result<StoredOriginFile, core::AppErrorV1> read_recipe_origin_file(const SavedRecipeStore& store,
                                                                   std::string_view recipe_id);

Result<void, core::AppErrorV1> prepare_origin_rename(const SavedRecipeStore& store, const ProductionRecipe& old_recipe,
                                                     const ProductionRecipe& new_recipe);
void commit_origin_rename(const SavedRecipeStore& store, const ProductionRecipe& new_recipe);

}  // namespace telvo::orchestrator
