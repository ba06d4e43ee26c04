// Recipe documents stored one JSON file per recipe id ("<id>.json") in one folder, each holding
// the recipe, its revision and the time of its last save (StoredRecipeDocument), under
// optimistic revisions: a save or delete names the revision its caller last saw. Reads one
// document, lists the folder's documents newest first, saves and deletes. The folder need not
// exist before the first save; a folder that is a symbolic link (or lies in a linked store root)
// fails every operation with a storage failure (core::check_store_folder).
//
// The store holds no open files, no lock and no state; any thread. The revision check and the
// file change are two steps: callers that may save or delete one id at the same time serialise
// those calls themselves. Readers never see a half-written document (temporary file, rename).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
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

// The one reader of a stored recipe document's file: `recipe` kept as parsed, unknown keys
// skipped, object or array form; every string UTF-8; errors carry " at line L column C".
Result<StoredRecipeDocument, json::ReadError> decode_stored_recipe_document(std::string_view bytes);

// 1 to 128 bytes of ASCII letters, digits, "_" and "-".
bool is_valid_recipe_id(std::string_view id);

// None when the id has no file.
Result<std::optional<StoredRecipeDocument>, RecipeStoreError> read_stored_recipe_document(
    const RecipeDocumentStore& store, std::string_view recipe_id);

// Every "<id>.json" of the folder (names starting with "." passed over) by updatedAt, descending
// bytewise, stable in folder order. Any unreadable document or invalid id fails the listing.
Result<std::vector<StoredRecipeSummary>, RecipeStoreError> list_stored_recipe_documents(
    const RecipeDocumentStore& store);

// A listed entry that the lenient listing passes over: its file name and why it cannot be read.
using UnreadableRecipeDocument = std::function<void(std::string_view file_name, const RecipeStoreError& error)>;

// The same listing, except that an unreadable document or an invalid id leaves out that entry
// only, which goes to `passed_over`; only a folder that cannot be listed fails it.
Result<std::vector<StoredRecipeSummary>, RecipeStoreError> list_readable_recipe_documents(
    const RecipeDocumentStore& store, const UnreadableRecipeDocument& passed_over);

// Stores the recipe as revision `expected_revision` + 1 with the clock's time, when the current
// revision (0 without a document) is `expected_revision`; else RevisionConflict with the current
// one, nothing written. The text goes to ".<id>.tmp" (created or emptied, flushed) and is
// renamed over the document: indented, no line feed at the end. A text longer than
// kMaxStoredRecipeDocumentBytes is DocumentTooLarge, nothing written. (Reading keeps a far higher
// cap, so that documents stored before the bound stay readable.)
Result<StoredRecipeDocument, RecipeStoreError> save_stored_recipe_document(const RecipeDocumentStore& store,
                                                                           std::string_view recipe_id,
                                                                           const json::Value& recipe,
                                                                           std::uint64_t expected_revision);

// Removes the document when its revision is `expected_revision`; RevisionConflict with the
// current revision otherwise, and always when there is no document (revision 0).
Result<void, RecipeStoreError> delete_stored_recipe_document(const RecipeDocumentStore& store,
                                                             std::string_view recipe_id,
                                                             std::uint64_t expected_revision);

}  // namespace telvo::orchestrator
