#include "acquisition/records/library_sync_requests.hpp"

#include "core/json_codec.hpp"

namespace telvo::acquisition {

TELVO_JSON_ENUM(LibrarySyncOutcome, "completed", "failed", "cancelled", "page_limit_reached")

TELVO_JSON_RECORD(LibrarySyncBegin, "Begin", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::run_id>("runId"),
                  field<&R::library_types>("libraryTypes"))

TELVO_JSON_RECORD(LibrarySyncPage, "Page", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::run_id>("runId"),
                  field<&R::library_type>("libraryType"),
                  field<&R::page_number>("pageNumber"),
                  field<&R::source_url>("sourceUrl"),
                  field<&R::html>("html"),
                  field<&R::fetched_at>("fetchedAt"))

TELVO_JSON_RECORD(LibrarySyncFinish, "Finish", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::run_id>("runId"),
                  field<&R::outcome>("outcome"),
                  field<&R::error_code>("errorCode"))

TELVO_JSON_RECORD(LibrarySyncStatus, "Status", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::run_id>("runId"))

}  // namespace telvo::acquisition
