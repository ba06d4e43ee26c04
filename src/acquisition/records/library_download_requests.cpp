#include "acquisition/records/library_download_requests.hpp"

#include "core/json_codec.hpp"

namespace telvo::acquisition {

TELVO_JSON_ENUM(Observation, "started", "settled", "initiation_failed", "cancelled", "unconfirmed")

TELVO_JSON_RECORD(LibraryDownloadTarget, "Target", refuse_unknown,
                  field<&R::downloadable_id>("downloadableId"),
                  field<&R::copy_id>("copyId"))

TELVO_JSON_RECORD(LibraryDownloadBegin, "Begin", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::batch_id>("batchId"),
                  field<&R::product_id>("productId"),
                  field<&R::downloadable_ids>("downloadableIds"),
                  field<&R::replacement_targets>("replacementTargets").defaulted())

TELVO_JSON_RECORD(LibraryDownloadStatus, "Status", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::batch_id>("batchId"))

TELVO_JSON_RECORD(LibraryDownloadObserve, "Observe", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::batch_id>("batchId"),
                  field<&R::downloadable_id>("downloadableId"),
                  field<&R::outcome>("outcome"),
                  field<&R::download_id>("downloadId"))

}  // namespace telvo::acquisition
