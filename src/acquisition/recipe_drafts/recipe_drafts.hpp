// The recipe selection draft store: one file per draft, "<draftId>.json" in its folder, holding
// the stored recipe document {recipe: Draft, revision, updatedAt}. Every change replaces the file
// atomically under the store's one lock, so a refused change writes nothing and a reader never
// sees half a draft. The folder is read by the recipe document store's rules: every "<id>.json"
// whose name is a document id (1 to 128 ASCII letters, digits, "_" or "-") is a draft, and a
// ".json" file of another name, or a file that does not read as a "selection_draft" naming its
// own id, fails the operation with "store_failed"; nothing in the folder is passed over. The
// library's removal checks and selection status read drafts through this store too.
//
// run_recipe_draft_request serves "recipeDraft.list", "recipeDraft.get", "recipeDraft.save" and
// "recipeDraft.addSelection", each as the RecipeDraftMethod the draft family's binding resolved
// it to. Saving with `baseRevision` 0 creates a draft; otherwise `baseRevision` must equal the
// stored revision ("revision_conflict"). A draft that is saved has the id "recipe-draft-" and 1 to 100 ASCII
// letters, digits, "_" or "-"; a "cloud" selection is "booth:" and 1 to 20 digits (no leading 0) with no warehouse
// item, a "local" one "sha256:" and 64 lowercase hex digits; a title holds no control character.
//
// Any thread; the store serialises its operations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/records/draft_records.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/recipe_document_store.hpp"

namespace telvo::core {
class Clock;
}

namespace telvo::acquisition {

enum class DraftFailure { InvalidParams, StoreFailed, DraftNotFound, RevisionConflict, Unavailable };

// "invalid_params", "store_failed", "draft_not_found", "revision_conflict", "unavailable".
std::string_view to_string(DraftFailure failure);

bool is_draft_id(std::string_view id);

struct StoredDraft {
  Draft draft;
  std::uint64_t revision = 0;
  std::string updated_at;
};

class RecipeDraftStore {
 public:
  RecipeDraftStore(std::filesystem::path folder, std::shared_ptr<core::Clock> clock);

  const std::filesystem::path& folder() const { return folder_; }

  // Every draft, by id.
  Result<std::vector<StoredDraft>, DraftFailure> list();
  // Nothing when the draft has no file.
  Result<std::optional<StoredDraft>, DraftFailure> load(std::string_view draft_id);
  // Creates (base 0) or replaces (base = stored revision) the draft's title and selections.
  Result<StoredDraft, DraftFailure> save(std::string_view draft_id, std::string_view title,
                                         std::uint64_t base_revision,
                                         std::vector<DraftSelection> selections);
  // Appends the selections the draft does not hold yet.
  Result<StoredDraft, DraftFailure> add_selections(std::string_view draft_id,
                                                   std::uint64_t base_revision,
                                                   const std::vector<DraftSelection>& selections);
  // Writes `draft` as it is (revision 1) when no draft has its id; false when one has.
  Result<bool, DraftFailure> insert_if_absent(const Draft& draft);

 private:
  Result<std::optional<StoredDraft>, DraftFailure> load_locked(std::string_view draft_id);
  Result<StoredDraft, DraftFailure> write_locked(Draft draft, std::uint64_t revision);
  orchestrator::RecipeDocumentStore documents() const { return {folder_, {}}; }

  std::filesystem::path folder_;
  std::shared_ptr<core::Clock> clock_;
  std::mutex mutex_;
};

// The store over `folder` (created on the first write); `clock` defaults to the system clock.
std::shared_ptr<RecipeDraftStore> new_recipe_draft_store(const std::filesystem::path& folder,
                                                         std::shared_ptr<core::Clock> clock = {});

// The draft method a request names.
enum class RecipeDraftMethod : std::uint8_t { list, get, save, add_selection };

// The reply of a draft method. list: {"entries": [{draftId, title, revision, updatedAt}]};
// get, save and addSelection: {"revision", "updatedAt", "document": the Draft}.
Result<json::Value, DraftFailure> run_recipe_draft_request(RecipeDraftStore& store,
                                                           RecipeDraftMethod method,
                                                           const json::Value& params);

}  // namespace telvo::acquisition
