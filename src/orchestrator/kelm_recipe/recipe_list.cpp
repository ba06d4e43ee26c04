#include "orchestrator/kelm_recipe/recipe_list.hpp"

#include <algorithm>

#include "core/json_codec.hpp"
#include "core/unicode_case.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(RecipeListEntry, "RecipeListEntry", refuse_unknown,
                  field<&R::recipe_id>("recipeId"),
                  field<&R::revision>("revision"),
                  field<&R::title>("title"),
                  field<&R::updated_at>("updatedAt"))

TELVO_JSON_RECORD(RecipeListPage, "RecipeListPage", refuse_unknown,
                  field<&R::total>("total"),
                  field<&R::entries>("entries"))

void filter_recipe_entries(std::vector<StoredRecipeSummary>& entries, std::string_view filter_lower) {
  if (filter_lower.empty()) return;
  std::erase_if(entries, [&](const StoredRecipeSummary& e) {
    return core::to_full_lower_case(e.title).find(filter_lower) == std::string::npos;
  });
}

RecipeListPage page_recipe_entries(const std::vector<StoredRecipeSummary>& filtered, std::size_t offset,
                                   std::size_t limit) {
  RecipeListPage page;
  page.total = filtered.size();
  if (offset >= filtered.size()) return page;
  const std::size_t count = std::min(limit, filtered.size() - offset);
  page.entries.reserve(count);
  for (std::size_t i = offset; i < offset + count; ++i) {
    const StoredRecipeSummary& e = filtered[i];
    page.entries.push_back(RecipeListEntry{e.recipe_id, e.revision, e.title, e.updated_at});
  }
  return page;
}

}  // namespace telvo::orchestrator
