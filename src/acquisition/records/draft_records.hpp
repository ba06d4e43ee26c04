// Recipe selection drafts and their requests: the stored Draft with its DraftSelections, the
// parameters of `recipeDraft.save`, `recipeDraft.addSelection` and `recipeDraft.get`, the
// parameters of the library product view, and the stored recipe document that holds a draft as
// its `recipe` member.
//
// The draft store writes a Draft with serialize_draft and reads it back with deserialize_draft
// ("store_failed" on a reading error); the routes read their parameters with the request
// readers ("invalid_params"); the legacy draft census reads stored document files with
// orchestrator::decode_stored_recipe_document ("unparseable_document"). The records refuse unknown keys,
// except StoredRecipeDocument, which skips them. The readers check form only.
//
// Reading names: "Selection", "Draft", "Save", "Add", "Get", "Request", "StoredRecipeDocument".
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"

namespace telvo::acquisition {

// One chosen item. The array form may stop after `source`; the rest then read as none.
struct DraftSelection {
  std::string identity;      // "booth:<digits>" (source "cloud") or "sha256:<hex>" ("local")
  std::string display_name;
  std::string source;        // "cloud" or "local"
  std::optional<std::string> variant_name;
  std::optional<std::string> shop_name;
  std::optional<std::string> warehouse_item_id;
  friend bool operator==(const DraftSelection&, const DraftSelection&) = default;
};
TELVO_JSON_DECLARE_RECORD(DraftSelection);

struct Draft {
  std::string schema_version;  // "0.1"
  std::string kind;            // "selection_draft"
  std::string draft_id;        // "recipe-draft-..."
  std::string title;
  std::string created_at;
  std::vector<DraftSelection> selections;
  friend bool operator==(const Draft&, const Draft&) = default;
};
TELVO_JSON_DECLARE_RECORD(Draft);

struct DraftSaveRequest {
  std::string schema_version;
  std::string draft_id;
  std::string title;
  std::uint64_t base_revision = 0;
  std::vector<DraftSelection> selections;
  friend bool operator==(const DraftSaveRequest&, const DraftSaveRequest&) = default;
};
TELVO_JSON_DECLARE_RECORD(DraftSaveRequest);

struct DraftAddSelectionRequest {
  std::string schema_version;
  std::string draft_id;
  std::uint64_t base_revision = 0;
  std::vector<DraftSelection> selections;
  friend bool operator==(const DraftAddSelectionRequest&, const DraftAddSelectionRequest&) = default;
};
TELVO_JSON_DECLARE_RECORD(DraftAddSelectionRequest);

struct DraftGetRequest {
  std::string schema_version;
  std::string draft_id;
  friend bool operator==(const DraftGetRequest&, const DraftGetRequest&) = default;
};
TELVO_JSON_DECLARE_RECORD(DraftGetRequest);

struct LibraryProductRequest {
  std::string schema_version;
  std::string product_id;
  friend bool operator==(const LibraryProductRequest&, const LibraryProductRequest&) = default;
};
TELVO_JSON_DECLARE_RECORD(LibraryProductRequest);

// Every key in table order, absent optional texts as null; they cannot fail.
json::Value serialize_draft(const Draft& draft);
json::Value serialize_draft_selection(const DraftSelection& selection);

// One selection; the records holding a list of selections read each element with it.
Result<DraftSelection, json::ReadError> deserialize_draft_selection(json::Value value);
Result<Draft, json::ReadError> deserialize_draft(json::Value value);
Result<DraftSaveRequest, json::ReadError> deserialize_draft_save(json::Value value);
Result<DraftAddSelectionRequest, json::ReadError> deserialize_draft_add(json::Value value);
Result<DraftGetRequest, json::ReadError> deserialize_draft_get(json::Value value);
Result<LibraryProductRequest, json::ReadError> deserialize_library_product_request(json::Value value);

}  // namespace telvo::acquisition
