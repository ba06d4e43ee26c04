#include "acquisition/recipe_drafts/stored_recipe_sources.hpp"

#include <utility>

#include "acquisition/recipe_drafts/recipe_drafts.hpp"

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

Result<std::vector<DraftReferenceDocument>, std::string> StoredDraftDocumentSource::read_all() {
  json::Object list_params;
  list_params.set("schemaVersion", "0.1");
  auto listed = run_recipe_draft_request(*store_, RecipeDraftMethod::list, json::Value(std::move(list_params)));
  if (!listed) return unexpected(std::string(to_string(listed.error())));
  const json::Value* entries = listed->get("entries");
  if (entries == nullptr || !entries->is_array()) return unexpected(std::string(to_string(DraftFailure::StoreFailed)));
  std::vector<DraftReferenceDocument> drafts;
  for (const json::Value& entry : entries->as_array()) {
    const json::Value* draft_id = entry.get("draftId");
    if (draft_id == nullptr || !draft_id->is_string()) {
      return unexpected(std::string(to_string(DraftFailure::StoreFailed)));
    }
    json::Object get_params;
    get_params.set("schemaVersion", "0.1");
    get_params.set("draftId", draft_id->as_string());
    auto answer = run_recipe_draft_request(*store_, RecipeDraftMethod::get, json::Value(std::move(get_params)));
    if (!answer) return unexpected(std::string(to_string(answer.error())));
    const json::Value* document = answer->get("document");
    const json::Value* revision = answer->get("revision");
    drafts.push_back({draft_id->as_string(), document != nullptr ? *document : json::Value(nullptr),
                      revision != nullptr ? *revision : json::Value(nullptr)});
  }
  return drafts;
}

}  // namespace telvo::acquisition
