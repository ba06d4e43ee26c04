#include "acquisition/recipe_drafts/stored_recipe_sources.hpp"

#include <utility>

namespace telvo::acquisition {

Result<std::vector<StoredRecipeListing>, std::string> StoredRecipeDocumentSource::list() {
  auto listed = orchestrator::list_stored_recipe_documents(store_);
  if (!listed) return unexpected(orchestrator::display_recipe_store_error(listed.error()));
  std::vector<StoredRecipeListing> out;
  out.reserve(listed->size());
  for (auto& summary : *listed) out.push_back({std::move(summary.recipe_id), std::move(summary.title)});
  return out;
}

Result<std::optional<orchestrator::StoredRecipeDocument>, std::string> StoredRecipeDocumentSource::read(
    std::string_view id) {
  auto read = orchestrator::read_stored_recipe_document(store_, id);
  if (!read) return unexpected(orchestrator::display_recipe_store_error(read.error()));
  return std::move(*read);
}

}  // namespace telvo::acquisition
