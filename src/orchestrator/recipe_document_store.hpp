// Recipe documents stored one JSON file per recipe id ("<id>.json") in one folder, each holding
// the recipe, its revision and the time of its last save (StoredRecipeDocument). This side reads
// one document and lists the folder's documents, newest first. The folder need not exist.
//
// The store holds no open files, no lock and no state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "orchestrator/kelm_recipe/recipe_records.hpp"
#include "orchestrator/recipe_store_error.hpp"

namespace telvo::orchestrator {

struct RecipeDocumentStore {
  std::filesystem::path directory;
  // The current UTC time in the shared timestamp form; used by saves.
  std::function<std::string()> clock;
};

struct StoredRecipeSummary {
  std::string recipe_id;
  std::string title;  // the recipe's "title" when it is an object holding a text; else empty
  std::string updated_at;
  std::uint64_t revision = 0;
  friend bool operator==(const StoredRecipeSummary&, const StoredRecipeSummary&) = default;
};

// 1 to 128 bytes of ASCII letters, digits, "_" and "-".
bool is_valid_recipe_id(std::string_view id);

// None when the id has no file.
Result<std::optional<StoredRecipeDocument>, RecipeStoreError> read_stored_recipe_document(
    const RecipeDocumentStore& store, std::string_view recipe_id);

// Every "<id>.json" of the folder (names starting with "." passed over) by updatedAt, descending
// bytewise, stable in folder order. Any unreadable document or invalid id fails the listing.
Result<std::vector<StoredRecipeSummary>, RecipeStoreError> list_stored_recipe_documents(
    const RecipeDocumentStore& store);

}  // namespace telvo::orchestrator
