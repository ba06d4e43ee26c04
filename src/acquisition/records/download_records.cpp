#include "acquisition/records/download_records.hpp"

#include <utility>

#include "core/json_codec.hpp"
#include "core/json_record.hpp"

namespace telvo::acquisition {

TELVO_JSON_ENUM(FilePhase, "queued", "downloading", "downloaded", "inspecting", "stored", "failed",
                "cancelled", "unconfirmed")

TELVO_JSON_RECORD(DownloadFile, "File", refuse_unknown,
                  field<&R::downloadable_id>("downloadableId"),
                  field<&R::file_name>("fileName"),
                  field<&R::phase>("phase").with<json::ReadBy<&deserialize_file_phase_value>>(),
                  field<&R::download_id>("downloadId"),
                  field<&R::error_code>("errorCode"),
                  field<&R::entry_id>("entryId"),
                  field<&R::copy_id>("copyId"),
                  field<&R::expected_sha256>("expectedSha256"),
                  field<&R::artifact_sha256>("artifactSha256"),
                  field<&R::replaced>("replaced"))

TELVO_JSON_RECORD(DownloadCheckpoint, "Checkpoint", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::operation>("operation"),
                  field<&R::batch_id>("batchId"),
                  field<&R::product_id>("productId"),
                  field<&R::files>("files"),
                  field<&R::adoption_task_id>("adoptionTaskId"))

json::Value serialize_download_checkpoint(const DownloadCheckpoint& checkpoint) {
  return core::cant_fail(json::to_value(checkpoint), "a download checkpoint always writes");
}

json::Value serialize_download_checkpoint_file(const DownloadFile& file) {
  return core::cant_fail(json::to_value(file), "a download checkpoint file always writes");
}

json::Value library_download_file_values(FilePhase phase) {
  return json::Value(std::string(json::enum_name(phase)));
}

Result<DownloadCheckpoint, json::ReadError> deserialize_download_checkpoint(json::Value value) {
  return json::from_value<DownloadCheckpoint>(std::move(value));
}

Result<FilePhase, json::ReadError> deserialize_file_phase_value(json::Value value) {
  return json::from_value<FilePhase>(std::move(value));
}

Result<DownloadFile, json::ReadError> deserialize_download_file(json::Value value) {
  return json::from_value<DownloadFile>(std::move(value));
}

}  // namespace telvo::acquisition
