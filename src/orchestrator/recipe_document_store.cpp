#include "orchestrator/recipe_document_store.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"

namespace telvo::orchestrator {
namespace {

// Far above what a save stores (kMaxStoredRecipeDocumentBytes); keeps one damaged file from
// exhausting memory.
constexpr std::uint64_t kMaxDocumentBytes = 256ull * 1024 * 1024;

RecipeStoreError storage_failure(std::string text) {
  return RecipeStoreError{RecipeStoreError::StorageFailure{std::move(text)}};
}

// The store's folder may not be a link (core::check_store_folder); saves and deletes read the
// current revision first, so this check guards every operation.
Result<void, RecipeStoreError> check_folder(const RecipeDocumentStore& store) {
  if (auto checked = core::check_store_folder(store.directory); !checked) {
    return unexpected(storage_failure(checked.error().to_string()));
  }
  return {};
}

RecipeStoreError invalid_id() { return RecipeStoreError{RecipeStoreError::InvalidRecipeId{}}; }

RecipeStoreError stored_revision_conflict(std::uint64_t stored) {
  return RecipeStoreError{RecipeStoreError::RevisionConflict{stored}};
}

Result<std::uint64_t, RecipeStoreError> current_revision(const RecipeDocumentStore& store, std::string_view recipe_id) {
  TELVO_TRY(const std::optional<StoredRecipeDocument> stored, read_stored_recipe_document(store, recipe_id));
  return stored ? stored->revision : std::uint64_t{0};
}

std::string title_of(const json::Value& recipe) {
  const json::Value* title = recipe.get("title");
  return title != nullptr && title->is_string() ? title->as_string() : std::string();
}

}  // namespace

bool is_valid_recipe_id(std::string_view id) { return core::is_id_text(id, 128); }

Result<StoredRecipeDocument, json::ReadError> decode_stored_recipe_document(std::string_view bytes) {
  return json::from_slice<StoredRecipeDocument>(bytes);
}

Result<std::optional<StoredRecipeDocument>, RecipeStoreError> read_stored_recipe_document(
    const RecipeDocumentStore& store, std::string_view recipe_id) {
  if (!is_valid_recipe_id(recipe_id)) return unexpected(invalid_id());
  TELVO_TRY_VOID(check_folder(store));
  const std::filesystem::path path = store.directory / core::path_from_utf8(std::string(recipe_id) + ".json");
  auto bytes = core::read_file(path, kMaxDocumentBytes, core::LinkPolicy::Refuse);
  if (!bytes) {
    if (bytes.error().is_not_found()) return std::optional<StoredRecipeDocument>();
    return unexpected(storage_failure(bytes.error().to_string()));
  }
  auto document = decode_stored_recipe_document(*bytes);
  if (!document) return unexpected(storage_failure(document.error().to_string()));
  return std::optional<StoredRecipeDocument>(std::move(*document));
}

namespace {

// The listing; an entry whose read fails goes to `pass_over`, which says whether to leave it out
// (else its failure ends the listing).
using PassOver = std::function<bool(const std::string& id, const RecipeStoreError& error)>;

Result<std::vector<StoredRecipeSummary>, RecipeStoreError> list_recipe_documents(const RecipeDocumentStore& store,
                                                                                 const PassOver& pass_over) {
  std::vector<StoredRecipeSummary> summaries;
  TELVO_TRY_VOID(check_folder(store));
  std::error_code ec;
  std::filesystem::directory_iterator it(store.directory, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return summaries;
    return unexpected(storage_failure(ec.message()));
  }
  std::vector<std::string> ids;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // File names on Linux are bytes; the id check below refuses anything that is not ASCII.
    const std::string name = core::path_utf8_lossy(it->path().filename());
    constexpr std::string_view suffix = ".json";
    if (name.size() < suffix.size() || !name.ends_with(suffix)) continue;
    std::string id = name.substr(0, name.size() - suffix.size());
    if (id.starts_with('.')) continue;
    ids.push_back(std::move(id));
  }
  if (ec) return unexpected(storage_failure(ec.message()));
  for (const auto& id : ids) {
    auto document = read_stored_recipe_document(store, id);
    if (!document) {
      if (pass_over(id, document.error())) continue;
      return unexpected(std::move(document).error());
    }
    if (!*document) continue;  // removed since the folder was listed
    summaries.push_back(StoredRecipeSummary{
        .recipe_id = id, .title = title_of((*document)->recipe), .updated_at = (*document)->updated_at,
        .revision = (*document)->revision});
  }
  std::ranges::stable_sort(summaries, std::ranges::greater{}, &StoredRecipeSummary::updated_at);
  return summaries;
}

}  // namespace

Result<std::vector<StoredRecipeSummary>, RecipeStoreError> list_stored_recipe_documents(
    const RecipeDocumentStore& store) {
  return list_recipe_documents(store, [](const std::string&, const RecipeStoreError&) { return false; });
}

Result<std::vector<StoredRecipeSummary>, RecipeStoreError> list_readable_recipe_documents(
    const RecipeDocumentStore& store, const UnreadableRecipeDocument& passed_over) {
  return list_recipe_documents(store, [&](const std::string& id, const RecipeStoreError& error) {
    if (passed_over) passed_over(id + ".json", error);
    return true;
  });
}

Result<StoredRecipeDocument, RecipeStoreError> save_stored_recipe_document(const RecipeDocumentStore& store,
                                                                           std::string_view recipe_id,
                                                                           const json::Value& recipe,
                                                                           std::uint64_t expected_revision) {
  if (!is_valid_recipe_id(recipe_id)) return unexpected(invalid_id());
  TELVO_TRY(const std::uint64_t current, current_revision(store, recipe_id));
  if (expected_revision != current) return unexpected(stored_revision_conflict(current));
  // The largest revision has no next one; wrapping to 0 would store a document that reads as
  // having none.
  if (current == std::numeric_limits<std::uint64_t>::max()) {
    return unexpected(storage_failure("revision " + std::to_string(current) + " has no next revision"));
  }
  StoredRecipeDocument document{recipe, expected_revision + 1, store.clock()};
  auto value = json::to_value(document);
  if (!value) return unexpected(storage_failure(value.error().message));
  const std::string text = json::to_pretty_string(*value);
  if (text.size() > kMaxStoredRecipeDocumentBytes) {
    return unexpected(RecipeStoreError{RecipeStoreError::DocumentTooLarge{text.size()}});
  }

  const std::string id(recipe_id);
  auto io = [](const core::IoError& error) { return unexpected(storage_failure(error.to_string())); };
  if (auto made = core::ensure_directories_flushed(store.directory); !made) return io(made.error());
  const std::filesystem::path temporary = store.directory / core::path_from_utf8("." + id + ".tmp");
  if (auto written = core::write_file_flushed(temporary, text); !written) return io(written.error());
  if (auto renamed = core::replace_file(temporary, store.directory / core::path_from_utf8(id + ".json")); !renamed) {
    return io(renamed.error());
  }
  return document;
}

Result<void, RecipeStoreError> delete_stored_recipe_document(const RecipeDocumentStore& store,
                                                             std::string_view recipe_id,
                                                             std::uint64_t expected_revision) {
  if (!is_valid_recipe_id(recipe_id)) return unexpected(invalid_id());
  TELVO_TRY(const std::uint64_t current, current_revision(store, recipe_id));
  if (current == 0 || current != expected_revision) return unexpected(stored_revision_conflict(current));
  auto removed = core::remove_file_if_exists(store.directory / core::path_from_utf8(std::string(recipe_id) + ".json"));
  if (!removed) return unexpected(storage_failure(removed.error().to_string()));
  // The folder is flushed before the answer: a deleted document never comes back after a power loss.
  if (auto flushed = core::sync_directory(store.directory); !flushed && !flushed.error().is_not_found()) {
    return unexpected(storage_failure(flushed.error().to_string()));
  }
  return {};
}

}  // namespace telvo::orchestrator
