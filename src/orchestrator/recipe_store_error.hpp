// The failure of every operation of the recipe store, with its display text.
//
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace telvo::orchestrator {

// The longest document text (indented, with its revision and time) that a save stores: 4 MiB,
// far above any recipe, and small enough that listing every stored document stays quick.
inline constexpr std::uint64_t kMaxStoredRecipeDocumentBytes = 4ULL * 1024 * 1024;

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
  // A save whose document text would be longer than the store keeps.
  struct DocumentTooLarge {
    std::uint64_t bytes;  // the text's length; no initializer, as for RevisionConflict
    friend bool operator==(const DocumentTooLarge&, const DocumentTooLarge&) = default;
  };
  std::variant<RevisionConflict, InvalidRecipeId, StorageFailure, DocumentTooLarge> kind;
  friend bool operator==(const RecipeStoreError&, const RecipeStoreError&) = default;
};

// "revision conflict: stored revision is N", "invalid recipe id", "recipe store io: <text>" or
// "recipe document of N bytes exceeds the limit of M bytes".
std::string display_recipe_store_error(const RecipeStoreError& error);

}  // namespace telvo::orchestrator
