#include "orchestrator/recipe_store_error.hpp"

namespace telvo::orchestrator {

std::string display_recipe_store_error(const RecipeStoreError& error) {
  if (const auto* conflict = std::get_if<RecipeStoreError::RevisionConflict>(&error.kind)) {
    return "revision conflict: stored revision is " + std::to_string(conflict->stored_revision);
  }
  if (std::holds_alternative<RecipeStoreError::InvalidRecipeId>(error.kind)) return "invalid recipe id";
  return "recipe store io: " + std::get<RecipeStoreError::StorageFailure>(error.kind).text;
}

}  // namespace telvo::orchestrator
