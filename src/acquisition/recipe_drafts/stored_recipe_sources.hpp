// The recipe document stores (job-store recipes, Kelm recipes) and the recipe selection draft
// store as sources of the documents that removals check for references. Errors become the
// store's display text (the draft store's code for drafts).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acquisition/library_views/removal_references.hpp"
#include "orchestrator/recipe_document_store.hpp"

namespace telvo::acquisition {

class RecipeDraftStore;

class StoredRecipeDocumentSource final : public RecipeDocumentSource {
 public:
  explicit StoredRecipeDocumentSource(orchestrator::RecipeDocumentStore store) : store_(std::move(store)) {}
  Result<std::vector<StoredRecipeListing>, std::string> list() override;
  Result<std::optional<orchestrator::StoredRecipeDocument>, std::string> read(std::string_view id) override;

 private:
  orchestrator::RecipeDocumentStore store_;
};

// The drafts read through the draft store's own requests, like every other reader of drafts.
class StoredDraftDocumentSource final : public DraftDocumentSource {
 public:
  explicit StoredDraftDocumentSource(std::shared_ptr<RecipeDraftStore> store) : store_(std::move(store)) {}
  Result<std::vector<DraftReferenceDocument>, std::string> read_all() override;

 private:
  std::shared_ptr<RecipeDraftStore> store_;
};

}  // namespace telvo::acquisition
