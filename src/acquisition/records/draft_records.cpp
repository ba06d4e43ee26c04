#include "acquisition/records/draft_records.hpp"

#include <utility>

#include "core/json_codec.hpp"
#include "core/json_record.hpp"

namespace telvo::acquisition {

TELVO_JSON_RECORD(DraftSelection, "Selection", refuse_unknown,
                  field<&R::identity>("identity"),
                  field<&R::display_name>("displayName"),
                  field<&R::source>("source"),
                  field<&R::variant_name>("variantName").defaulted(),
                  field<&R::shop_name>("shopName").defaulted(),
                  field<&R::warehouse_item_id>("warehouseItemId").defaulted())

TELVO_JSON_RECORD(Draft, "Draft", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::kind>("kind"),
                  field<&R::draft_id>("draftId"),
                  field<&R::title>("title"),
                  field<&R::created_at>("createdAt"),
                  field<&R::selections>("selections").with<json::ListReadBy<&deserialize_draft_selection>>())

TELVO_JSON_RECORD(DraftSaveRequest, "Save", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::draft_id>("draftId"),
                  field<&R::title>("title"),
                  field<&R::base_revision>("baseRevision"),
                  field<&R::selections>("selections").with<json::ListReadBy<&deserialize_draft_selection>>())

TELVO_JSON_RECORD(DraftAddSelectionRequest, "Add", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::draft_id>("draftId"),
                  field<&R::base_revision>("baseRevision"),
                  field<&R::selections>("selections").with<json::ListReadBy<&deserialize_draft_selection>>())

TELVO_JSON_RECORD(DraftGetRequest, "Get", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::draft_id>("draftId"))

TELVO_JSON_RECORD(LibraryProductRequest, "Request", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::product_id>("productId"))

json::Value serialize_draft(const Draft& draft) {
  return core::cant_fail(json::to_value(draft), "a recipe selection draft always writes");
}

json::Value serialize_draft_selection(const DraftSelection& selection) {
  return core::cant_fail(json::to_value(selection), "a draft selection always writes");
}

Result<DraftSelection, json::ReadError> deserialize_draft_selection(json::Value value) {
  return json::from_value<DraftSelection>(std::move(value));
}

Result<Draft, json::ReadError> deserialize_draft(json::Value value) {
  return json::from_value<Draft>(std::move(value));
}

Result<DraftSaveRequest, json::ReadError> deserialize_draft_save(json::Value value) {
  return json::from_value<DraftSaveRequest>(std::move(value));
}

Result<DraftAddSelectionRequest, json::ReadError> deserialize_draft_add(json::Value value) {
  return json::from_value<DraftAddSelectionRequest>(std::move(value));
}

Result<DraftGetRequest, json::ReadError> deserialize_draft_get(json::Value value) {
  return json::from_value<DraftGetRequest>(std::move(value));
}

Result<LibraryProductRequest, json::ReadError> deserialize_library_product_request(json::Value value) {
  return json::from_value<LibraryProductRequest>(std::move(value));
}

}  // namespace telvo::acquisition
