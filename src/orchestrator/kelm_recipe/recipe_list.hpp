// The rules of "recipe.list": which stored recipes pass the title filter, and the page of list
// entries. The route reads and checks the parameters; the recipe store lists the entries newest
// first.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "orchestrator/recipe_document_store.hpp"

namespace telvo::orchestrator {

struct RecipeListEntry {
  std::string recipe_id;
  std::uint64_t revision = 0;
  std::string title;
  std::string updated_at;
  friend bool operator==(const RecipeListEntry&, const RecipeListEntry&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeListEntry);

// The answer of "recipe.list": the number of entries that passed the filter, and the page.
struct RecipeListPage {
  std::uint64_t total = 0;
  std::vector<RecipeListEntry> entries;
  friend bool operator==(const RecipeListPage&, const RecipeListPage&) = default;
};
TELVO_JSON_DECLARE_RECORD(RecipeListPage);

// Keeps, in order, the entries whose lower-cased title contains `filter_lower`; an empty filter
// keeps every entry.
void filter_recipe_entries(std::vector<StoredRecipeSummary>& entries, std::string_view filter_lower);

// Skips `offset` entries and maps at most `limit` of the rest; `total` counts all of them.
RecipeListPage page_recipe_entries(const std::vector<StoredRecipeSummary>& filtered, std::size_t offset,
                                   std::size_t limit);

}  // namespace telvo::orchestrator
