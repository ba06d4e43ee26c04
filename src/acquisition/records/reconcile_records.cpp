#include "acquisition/records/reconcile_records.hpp"

#include <utility>

#include "core/json_codec.hpp"

namespace telvo::acquisition {

// The times are FileTime members: written by system_time_to_json and read by
// deserialize_system_time (core/epoch_time.hpp).
TELVO_JSON_RECORD(Stamp, "Stamp", skip_unknown,
                  field<&R::location>("location"),
                  field<&R::expected>("expected"),
                  field<&R::length>("length"),
                  field<&R::modified>("modified"),
                  field<&R::created>("created"))

TELVO_JSON_RECORD(Proof, "Proof", skip_unknown,
                  field<&R::copy_id>("copyId"),
                  field<&R::stamp>("stamp").with<json::WriteReadBy<&serialize_stamp, &deserialize_stamp>>(),
                  field<&R::outcome>("outcome"))

Result<json::Value, json::WriteError> serialize_proof(const Proof& proof) {
  return json::to_value(proof);
}

Result<json::Value, json::WriteError> serialize_stamp(const Stamp& stamp) {
  return json::to_value(stamp);
}

Result<Proof, json::ReadError> deserialize_proof(json::Value value) {
  return json::from_value<Proof>(std::move(value));
}

Result<Stamp, json::ReadError> deserialize_stamp(json::Value value) {
  return json::from_value<Stamp>(std::move(value));
}

std::unordered_set<std::string_view> reconcile_selection_values_b(
    std::span<const bdl_store::LibraryCopyRow* const> rows) {
  std::unordered_set<std::string_view> digests;
  for (const bdl_store::LibraryCopyRow* row : rows) {
    if (row->copy.role() != bdl_store::CopyRole::Original) continue;
    const bool managed = row->managed_downloadable_id.has_value();
    const bool current_member = row->archive_parent_downloadable_id.has_value() && row->archive_member_current;
    if (managed || current_member) digests.insert(row->copy.artifact_sha256());
  }
  return digests;
}

std::unordered_set<std::string_view> reconcile_selection_values_a(
    std::span<const bdl_store::LibraryCopyRow* const> rows, const std::unordered_set<std::string_view>& digests) {
  std::unordered_set<std::string_view> copies;
  for (const bdl_store::LibraryCopyRow* row : rows) {
    if (row->copy.role() != bdl_store::CopyRole::Original) continue;
    if (row->managed_downloadable_id || row->archive_parent_downloadable_id) continue;
    if (digests.contains(row->copy.artifact_sha256())) copies.insert(row->copy.copy_id());
  }
  return copies;
}

}  // namespace telvo::acquisition
