#include "orchestrator/recipe_store_error.hpp"

namespace telvo::orchestrator {

std::string display_recipe_store_error(const RecipeStoreError& error) {
  if (const auto* conflict = std::get_if<RecipeStoreError::RevisionConflict>(&error.kind)) {
    return "revision conflict: stored revision is " + std::to_string(conflict->stored_revision);
  }
  if (std::holds_alternative<RecipeStoreError::InvalidRecipeId>(error.kind)) return "invalid recipe id";
  if (const auto* large = std::get_if<RecipeStoreError::DocumentTooLarge>(&error.kind)) {
    return "recipe document of " + std::to_string(large->bytes) + " bytes exceeds the limit of " +
           std::to_string(kMaxStoredRecipeDocumentBytes) + " bytes";
  }
  return "recipe store io: " + std::get<RecipeStoreError::StorageFailure>(error.kind).text;
}

}  // namespace telvo::orchestrator
