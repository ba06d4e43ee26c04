#include "acquisition/records/removal_records.hpp"

#include <utility>

#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "core/json_write.hpp"

namespace telvo::acquisition {

TELVO_JSON_RECORD(RemovalTarget, "Target", refuse_unknown,
                  field<&R::kind>("kind"),
                  field<&R::id>("id"))

TELVO_JSON_RECORD(RemovalPreviewRequest, "PreviewRequest", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::target>("target").with<json::ReadBy<&deserialize_removal_target>>(),
                  field<&R::copy_ids>("copyIds"))

TELVO_JSON_RECORD(RemoveRequest, "RemoveRequest", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::removal_id>("removalId"),
                  field<&R::target>("target").with<json::ReadBy<&deserialize_removal_target>>(),
                  field<&R::copy_ids>("copyIds"),
                  field<&R::preview_hash>("previewHash"))

TELVO_JSON_RECORD(PendingRemovalsRequest, "Pending", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::target>("target").with<json::ReadBy<&deserialize_removal_target>>())

TELVO_JSON_RECORD(RemovalStatusRequest, "Status", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::removal_id>("removalId"))

TELVO_JSON_RECORD(ResolveRemovalRequest, "Resolve", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::removal_id>("removalId"),
                  field<&R::observed_revision>("observedRevision"))

TELVO_JSON_RECORD(PlannedFile, "PlannedFile", refuse_unknown,
                  field<&R::copy_id>("copyId"),
                  field<&R::entry_id>("entryId"),
                  field<&R::file_name>("fileName"),
                  field<&R::role>("role"),
                  field<&R::artifact_sha256>("artifactSha256"),
                  field<&R::size_bytes>("sizeBytes"),
                  field<&R::presence>("presence"),
                  field<&R::superseded>("superseded"),
                  field<&R::stored_path>("storedPath"),
                  field<&R::product_ids>("productIds"),
                  field<&R::affected_copy_ids>("affectedCopyIds").defaulted())

TELVO_JSON_RECORD(RemovalPlan, "Plan", refuse_unknown,
                  field<&R::request>("request"),
                  field<&R::files>("files"))

json::Value serialize_removal_target(const RemovalTarget& target) {
  return core::cant_fail(json::to_value(target), "a removal target always writes");
}

json::Value serialize_planned_file(const PlannedFile& file) {
  return core::cant_fail(json::to_value(file), "a planned file always writes");
}

json::Value planned_files_to_json_array(std::span<const PlannedFile> files) {
  json::Array out;
  out.reserve(files.size());
  for (const PlannedFile& file : files) out.push_back(serialize_planned_file(file));
  return json::Value(std::move(out));
}

std::string write_removal_plan_json(const RemovalPlan& plan) {
  return json::to_compact_string(core::cant_fail(json::to_value(plan), "a removal plan always writes"));
}

Result<RemovalTarget, json::ReadError> deserialize_removal_target(json::Value value) {
  return json::from_value<RemovalTarget>(std::move(value));
}

Result<RemovalPreviewRequest, json::ReadError> deserialize_removal_preview_request(json::Value value) {
  return json::from_value<RemovalPreviewRequest>(std::move(value));
}

Result<RemoveRequest, json::ReadError> deserialize_remove_request(json::Value value) {
  return json::from_value<RemoveRequest>(std::move(value));
}

Result<PendingRemovalsRequest, json::ReadError> deserialize_pending_removals_request(json::Value value) {
  return json::from_value<PendingRemovalsRequest>(std::move(value));
}

Result<RemovalStatusRequest, json::ReadError> deserialize_removal_status_request(json::Value value) {
  return json::from_value<RemovalStatusRequest>(std::move(value));
}

Result<ResolveRemovalRequest, json::ReadError> deserialize_resolve_removal_request(json::Value value) {
  return json::from_value<ResolveRemovalRequest>(std::move(value));
}

Result<RemovalPlan, json::ReadError> decode_removal_plan_json(std::string_view text) {
  return json::from_slice<RemovalPlan>(text);
}

}  // namespace telvo::acquisition
