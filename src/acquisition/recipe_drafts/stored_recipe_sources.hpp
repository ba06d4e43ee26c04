// The recipe document stores (job-store recipes, Kelm recipes) as sources of the documents that
// removals check for references. Errors become the store's display text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/library_views/removal_references.hpp"
#include "orchestrator/recipe_document_store.hpp"

namespace telvo::acquisition {

class StoredRecipeDocumentSource final : public RecipeDocumentSource {
 public:
  explicit StoredRecipeDocumentSource(orchestrator::RecipeDocumentStore store) : store_(std::move(store)) {}
  Result<std::vector<StoredRecipeListing>, std::string> list() override;
  Result<std::optional<orchestrator::StoredRecipeDocument>, std::string> read(std::string_view id) override;

 private:
  orchestrator::RecipeDocumentStore store_;
};

}  // namespace telvo::acquisition
