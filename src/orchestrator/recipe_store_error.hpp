// The failure of every operation of the recipe store, with its display text.
//
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace telvo::orchestrator {

struct RecipeStoreError {
  struct RevisionConflict {
    // No default member initializer: clang would then not see the variant below as default
    // constructible inside this class, and Result<void, RecipeStoreError> needs it. Every
    // value is made with {} or a revision, so it is never left unset.
    std::uint64_t stored_revision;
    friend bool operator==(const RevisionConflict&, const RevisionConflict&) = default;
  };
  struct InvalidRecipeId {
    friend bool operator==(const InvalidRecipeId&, const InvalidRecipeId&) = default;
  };
  struct StorageFailure {
    std::string text;
    friend bool operator==(const StorageFailure&, const StorageFailure&) = default;
  };
  std::variant<RevisionConflict, InvalidRecipeId, StorageFailure> kind;
  friend bool operator==(const RecipeStoreError&, const RecipeStoreError&) = default;
};

// "revision conflict: stored revision is N", "invalid recipe id" or "recipe store io: <text>".
std::string display_recipe_store_error(const RecipeStoreError& error);

}  // namespace telvo::orchestrator
