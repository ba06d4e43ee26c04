#include "acquisition/recipe_drafts/recipe_drafts.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <system_error>
#include <utility>

#include "bdl_store/booth_product_key.hpp"
#include "core/ascii.hpp"
#include "core/control_characters.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/json_value_eq.hpp"
#include "core/json_write.hpp"
#include "core/time.hpp"
#include "core/utf16.hpp"
#include "orchestrator/recipe_document_store.hpp"

namespace telvo::acquisition {

namespace {

constexpr std::string_view kDraftIdPrefix = "recipe-draft-";
constexpr std::string_view kSchemaVersion = "0.1";
constexpr std::string_view kDraftKind = "selection_draft";

bool is_local_identity(std::string_view identity) {
  constexpr std::string_view kPrefix = "sha256:";
  return identity.starts_with(kPrefix) && identity.size() == kPrefix.size() + 64 &&
         core::is_lower_hex(identity.substr(kPrefix.size()));
}

bool valid_selection(const DraftSelection& selection) {
  if (selection.source == "cloud") {
    return bdl_store::is_booth_product_key(selection.identity) && !selection.warehouse_item_id;
  }
  if (selection.source == "local") return is_local_identity(selection.identity);
  return false;
}

bool valid_selections(const std::vector<DraftSelection>& selections) {
  return std::all_of(selections.begin(), selections.end(), valid_selection);
}

bool valid_title(std::string_view title) { return !core::contains_control_character(title); }

json::Value stored_document(const Draft& draft, std::uint64_t revision,
                            const std::string& updated_at) {
  json::Object object;
  object.set("recipe", serialize_draft(draft));
  object.set("revision", json::Value(revision));
  object.set("updatedAt", json::Value(updated_at));
  return json::Value(std::move(object));
}

json::Value draft_reply(const StoredDraft& stored) {
  json::Object object;
  object.set("revision", json::Value(stored.revision));
  object.set("updatedAt", json::Value(stored.updated_at));
  object.set("document", serialize_draft(stored.draft));
  return json::Value(std::move(object));
}

// `params` must be an object whose only key is "schemaVersion" with "0.1".
bool is_list_params(const json::Value& params) {
  if (!params.is_object() || params.as_object().size() != 1) return false;
  const json::Value* version = params.as_object().find("schemaVersion");
  return version && version->is_string() && version->as_string() == kSchemaVersion;
}

Result<json::Value, DraftFailure> list_drafts(RecipeDraftStore& store, const json::Value& params) {
  if (!is_list_params(params)) return unexpected(DraftFailure::InvalidParams);
  TELVO_TRY(auto drafts, store.list());
  json::Array entries;
  for (const StoredDraft& stored : drafts) {
    json::Object entry;
    entry.set("draftId", json::Value(stored.draft.draft_id));
    entry.set("title", json::Value(stored.draft.title));
    entry.set("revision", json::Value(stored.revision));
    entry.set("updatedAt", json::Value(stored.updated_at));
    entries.emplace_back(std::move(entry));
  }
  json::Object reply;
  reply.set("entries", json::Value(std::move(entries)));
  return json::Value(std::move(reply));
}

Result<json::Value, DraftFailure> get_draft(RecipeDraftStore& store, const json::Value& params) {
  auto request = deserialize_draft_get(params);
  if (!request || request->schema_version != kSchemaVersion) {
    return unexpected(DraftFailure::InvalidParams);
  }
  TELVO_TRY(auto stored, store.load(request->draft_id));
  if (!stored) return unexpected(DraftFailure::DraftNotFound);
  return draft_reply(*stored);
}

Result<json::Value, DraftFailure> save_draft(RecipeDraftStore& store, const json::Value& params) {
  auto request = deserialize_draft_save(params);
  if (!request || request->schema_version != kSchemaVersion) {
    return unexpected(DraftFailure::InvalidParams);
  }
  TELVO_TRY(auto stored, store.save(request->draft_id, request->title, request->base_revision,
                                    std::move(request->selections)));
  return draft_reply(stored);
}

Result<json::Value, DraftFailure> add_draft_selections(RecipeDraftStore& store, const json::Value& params) {
  auto request = deserialize_draft_add(params);
  if (!request || request->schema_version != kSchemaVersion) {
    return unexpected(DraftFailure::InvalidParams);
  }
  TELVO_TRY(auto stored,
            store.add_selections(request->draft_id, request->base_revision, request->selections));
  return draft_reply(stored);
}

}  // namespace

std::string_view to_string(DraftFailure failure) {
  switch (failure) {
    case DraftFailure::InvalidParams: return "invalid_params";
    case DraftFailure::StoreFailed: return "store_failed";
    case DraftFailure::DraftNotFound: return "draft_not_found";
    case DraftFailure::RevisionConflict: return "revision_conflict";
    case DraftFailure::Unavailable: return "unavailable";
  }
  return "store_failed";
}

bool is_draft_id(std::string_view id) {
  if (!id.starts_with(kDraftIdPrefix)) return false;
  std::string_view rest = id.substr(kDraftIdPrefix.size());
  return core::is_id_text(rest, 100);
}

RecipeDraftStore::RecipeDraftStore(std::filesystem::path folder, std::shared_ptr<core::Clock> clock)
    : folder_(std::move(folder)), clock_(std::move(clock)) {
  if (!clock_) clock_ = std::make_shared<core::SystemClock>();
}

std::shared_ptr<RecipeDraftStore> new_recipe_draft_store(const std::filesystem::path& folder,
                                                         std::shared_ptr<core::Clock> clock) {
  return std::make_shared<RecipeDraftStore>(folder, std::move(clock));
}

Result<std::optional<StoredDraft>, DraftFailure> RecipeDraftStore::load_locked(
    std::string_view draft_id) {
  // Any stored document id is readable, so every file the listing finds can be read back.
  if (!orchestrator::is_valid_recipe_id(draft_id)) return unexpected(DraftFailure::InvalidParams);
  auto document = orchestrator::read_stored_recipe_document(documents(), draft_id);
  if (!document) return unexpected(DraftFailure::StoreFailed);
  if (!*document) return std::optional<StoredDraft>();
  auto draft = deserialize_draft(std::move((*document)->recipe));
  if (!draft || draft->kind != kDraftKind || draft->draft_id != draft_id) {
    return unexpected(DraftFailure::StoreFailed);
  }
  return std::optional<StoredDraft>(
      StoredDraft{std::move(draft).value(), (*document)->revision, std::move((*document)->updated_at)});
}

Result<StoredDraft, DraftFailure> RecipeDraftStore::write_locked(Draft draft,
                                                                 std::uint64_t revision) {
  StoredDraft stored{std::move(draft), revision, clock_->now_timestamp()};
  std::string text;
  json::write_json_value(stored_document(stored.draft, stored.revision, stored.updated_at), text);
  text.push_back('\n');
  if (!core::ensure_directories_flushed(folder_)) return unexpected(DraftFailure::StoreFailed);
  if (!core::write_file_atomic(folder_ / core::path_from_utf8(stored.draft.draft_id + ".json"), text)) {
    return unexpected(DraftFailure::StoreFailed);
  }
  return stored;
}

Result<std::vector<StoredDraft>, DraftFailure> RecipeDraftStore::list() {
  std::lock_guard lock(mutex_);
  // The folder's listing rules are the document store's: a ".json" file whose name is no
  // document id, or a document that does not read, fails the listing instead of being hidden.
  auto listed = orchestrator::list_stored_recipe_documents(documents());
  if (!listed) return unexpected(DraftFailure::StoreFailed);
  std::vector<std::string> ids;
  for (auto& summary : *listed) ids.push_back(std::move(summary.recipe_id));
  std::sort(ids.begin(), ids.end());
  std::vector<StoredDraft> drafts;
  for (const std::string& id : ids) {
    TELVO_TRY(auto stored, load_locked(id));
    if (stored) drafts.push_back(std::move(*stored));
  }
  return drafts;
}

Result<std::optional<StoredDraft>, DraftFailure> RecipeDraftStore::load(std::string_view draft_id) {
  std::lock_guard lock(mutex_);
  return load_locked(draft_id);
}

Result<StoredDraft, DraftFailure> RecipeDraftStore::save(std::string_view draft_id,
                                                         std::string_view title,
                                                         std::uint64_t base_revision,
                                                         std::vector<DraftSelection> selections) {
  if (!is_draft_id(draft_id) || !valid_title(title) || !valid_selections(selections)) {
    return unexpected(DraftFailure::InvalidParams);
  }
  std::lock_guard lock(mutex_);
  TELVO_TRY(auto current, load_locked(draft_id));
  if (base_revision == 0) {
    if (current) return unexpected(DraftFailure::RevisionConflict);
    Draft draft{std::string(kSchemaVersion), std::string(kDraftKind), std::string(draft_id),
                std::string(title), clock_->now_timestamp(), std::move(selections)};
    return write_locked(std::move(draft), 1);
  }
  if (!current) return unexpected(DraftFailure::DraftNotFound);
  if (current->revision != base_revision) return unexpected(DraftFailure::RevisionConflict);
  Draft draft = current->draft;
  draft.title = std::string(title);
  draft.selections = std::move(selections);
  // Saving what is stored already changes nothing.
  if (json::json_value_eq(serialize_draft(draft), serialize_draft(current->draft))) {
    return std::move(*current);
  }
  if (current->revision == std::numeric_limits<std::uint64_t>::max()) {
    return unexpected(DraftFailure::StoreFailed);
  }
  return write_locked(std::move(draft), current->revision + 1);
}

Result<StoredDraft, DraftFailure> RecipeDraftStore::add_selections(
    std::string_view draft_id, std::uint64_t base_revision,
    const std::vector<DraftSelection>& selections) {
  if (!is_draft_id(draft_id) || !valid_selections(selections)) {
    return unexpected(DraftFailure::InvalidParams);
  }
  std::lock_guard lock(mutex_);
  TELVO_TRY(auto current, load_locked(draft_id));
  if (!current) return unexpected(DraftFailure::DraftNotFound);
  if (current->revision != base_revision) return unexpected(DraftFailure::RevisionConflict);
  Draft draft = current->draft;
  for (const DraftSelection& selection : selections) {
    if (std::find(draft.selections.begin(), draft.selections.end(), selection) ==
        draft.selections.end()) {
      draft.selections.push_back(selection);
    }
  }
  if (draft.selections.size() == current->draft.selections.size()) return std::move(*current);
  if (current->revision == std::numeric_limits<std::uint64_t>::max()) {
    return unexpected(DraftFailure::StoreFailed);
  }
  return write_locked(std::move(draft), current->revision + 1);
}

Result<bool, DraftFailure> RecipeDraftStore::insert_if_absent(const Draft& draft) {
  if (!is_draft_id(draft.draft_id)) return unexpected(DraftFailure::InvalidParams);
  std::lock_guard lock(mutex_);
  TELVO_TRY(auto current, load_locked(draft.draft_id));
  if (current) return false;
  TELVO_TRY(auto written, write_locked(draft, 1));
  (void)written;
  return true;
}

Result<json::Value, DraftFailure> run_recipe_draft_request(RecipeDraftStore& store,
                                                           RecipeDraftMethod method,
                                                           const json::Value& params) {
  switch (method) {
    case RecipeDraftMethod::list: return list_drafts(store, params);
    case RecipeDraftMethod::get: return get_draft(store, params);
    case RecipeDraftMethod::save: return save_draft(store, params);
    case RecipeDraftMethod::add_selection: return add_draft_selections(store, params);
  }
  return unexpected(DraftFailure::InvalidParams);
}

}  // namespace telvo::acquisition
