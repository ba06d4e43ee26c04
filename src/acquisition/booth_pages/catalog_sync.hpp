// The checks and reads that the library sync handler applies around each page of a run: the
// request's schema version and run id, the one address at which the next page of a library may
// be handed in, the run's latest checkpoint from the task store, and the run status document.
//
// Pure functions, except the two reads, which go through the task store (it serialises access
// behind its own lock); any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "acquisition/records/booth_page_records.hpp"
#include "acquisition/booth_pages/booth_settings.hpp"
#include "acquisition/common/task_event_sink.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::orchestrator {
class SqliteTaskStore;
}
namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::acquisition {

enum class SyncCheckError { InvalidParams, NextPageUrlNotAllowed, RunNotFound, StoreFailed };

// "invalid_params", "next_page_url_not_allowed", "run_not_found", "store_failed".
std::string_view sync_check_error_code(SyncCheckError error);

inline constexpr std::string_view kLibrarySyncSchemaVersion = "0.3";
inline constexpr std::string_view kLibrarySyncOperation = "catalog.sync";

// Schema version "0.3" and a run id "catalog-sync-" + 1 to 115 of [A-Za-z0-9-.:_].
Result<void, SyncCheckError> valid_sync_run_id(std::string_view schema_version,
                                               std::string_view run_id);

// "https://" + accounts host + the library path of `type` ("/library", "/library/gifts",
// "/library/free_downloads").
std::string library_page_url(LibraryType type, const BoothSettings& settings = default_booth_settings());

// The absolute address of the next page, derived from the previous page's address and its next
// link; NextPageUrlNotAllowed unless it is the library URL of `type` with "?page=" and a page
// number 1 to 4294967295 (one leading "+" tolerated).
Result<std::string, SyncCheckError> check_next_page_url(
    LibraryType type, std::string_view previous_url, std::string_view next_link,
    const BoothSettings& settings = default_booth_settings());

// The newest event payload of task `run_id` that is an object whose "operation" is
// "catalog.sync", read as a checkpoint. RunNotFound without one; StoreFailed when the store
// cannot be read or the payload does not decode.
Result<LibrarySyncCheckpoint, SyncCheckError> read_sync_checkpoint(orchestrator::SqliteTaskStore& store,
                                                                   std::string_view run_id);
// The same over a run's event payloads, oldest first.
Result<LibrarySyncCheckpoint, SyncCheckError> latest_sync_checkpoint(
    const std::vector<json::Value>& payloads_oldest_first);

// The run status document (schemaVersion, runId, taskId, revision, state,
// cancellationRequested, recoveryDisposition, libraryTypes, completedLibraryTypes, pages,
// parsedCount, upsertedCount, rejectedCount, nextPageUrl, errorCode).
Result<json::Value, SyncCheckError> read_sync_run_state(orchestrator::SqliteTaskStore& store,
                                                        const LibrarySyncCheckpoint& checkpoint,
                                                        bool inspect_required);

// The library sync method a request names, resolved by the catalog family's binding:
// catalog.beginLibrarySync, catalog.librarySyncStatus, catalog.ingestLibraryPage (a page of the
// sync schema), catalog.finishLibrarySync.
enum class LibrarySyncMethod : std::uint8_t { begin, status, ingest_page, finish };

// The four library sync methods.
// `inspect_required` marks a run that was active when the process started. Answers the run status
// (or, for a page, its page result), or a bare code ("invalid_params", "store_failed", "store_busy"
// (a page whose library database another connection held: "store_failed" that may succeed later),
// "run_not_found", "run_conflict", "inspect_required", "page_conflict", "run_terminal",
// "cancelled", "run_complete", "page_out_of_order", "next_page_url_not_allowed",
// "not_a_library_page", "run_incomplete"). Events the handler commits go to `sink`. Called on the
// frame loop thread; the stores serialise their own access.
Result<json::Value, std::string> handle_library_sync_request(orchestrator::SqliteTaskStore& tasks,
                                                             bdl_store::BdlStore& library, LibrarySyncMethod method,
                                                             json::Value params, std::string_view now,
                                                             bool inspect_required, const TaskEventSink& sink,
                                                             const BoothSettings& settings = default_booth_settings());

}  // namespace telvo::acquisition
