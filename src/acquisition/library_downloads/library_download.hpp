// Library download batches: the three request methods (library.beginDownload,
// library.downloadStatus, library.observeDownload), the cancellation hook of batch tasks, the
// batch step that the follow-up threads run for every task event of a batch, and the batch
// advance that hands downloaded files to one delivery task and completes the batch.
//
// Every entry point here takes the service's "library download mutations" lock for its whole run
// (beginDownload also `copy writes`, after it). Requests come on the frame loop thread, the batch
// step on the follow-up threads; any thread may call. Bare codes are returned
// ("invalid_params", "store_failed", "batch_not_found", ...); the route turns them into errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "acquisition/records/download_records.hpp"
#include "acquisition/library_downloads/library_download_service.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::acquisition {

// The request method a download request names, resolved by the library family's binding:
// library.beginDownload, library.downloadStatus, library.observeDownload.
enum class LibraryDownloadMethod : std::uint8_t { begin, status, observe };

// The three request methods. Answers the batch state document.
Result<json::Value, LibraryCode> handle_library_download_request(LibraryDownloadService& service,
                                                                 LibraryDownloadMethod method, json::Value params,
                                                                 const TaskEventSink& sink);

// Called after a cancellation request of `task_id` was recorded. Batches of an earlier process are
// settled and cancelled here; for others the delivery task is asked to stop.
Result<void, LibraryCode> handle_library_download_command(LibraryDownloadService& service, std::string_view task_id,
                                                          const TaskEventSink& sink);

// The batch step for one task event whose correlation id is `correlation_id`.
Result<void, LibraryCode> run_library_download_batch(LibraryDownloadService& service,
                                                     std::string_view correlation_id, const TaskEventSink& sink);

// Schema version "0.1"; batch id "library-download-" + 1 to 100 of [A-Za-z0-9-.:_].
Result<void, LibraryCode> check_batch_request(std::string_view schema_version, std::string_view batch_id);

// One update of the batch task (a state change or its completion) against its current revision,
// the event going to `sink` (the host's runtime event queue): what the requests commit.
// "batch_not_found" without the task, "store_failed" for a store failure.
Result<void, LibraryCode> commit_batch_task_update(LibraryDownloadService& service, std::string_view task_id,
                                                   orchestrator::TaskUpdate update, const TaskEventSink& sink);
// A checkpoint as a progress update of its batch task, as commit_batch_task_update commits it:
// what the batch step publishes.
Result<void, LibraryCode> publish_download_checkpoint(LibraryDownloadService& service, std::string_view task_id,
                                                     orchestrator::TaskUpdate::Progress progress,
                                                     const TaskEventSink& sink);
// The checkpoint as a progress update of its batch task.
Result<void, LibraryCode> save_download_checkpoint(LibraryDownloadService& service,
                                                   const DownloadCheckpoint& checkpoint, const TaskEventSink& sink);

// The batch advance on a checkpoint just read (the caller holds the mutations lock); a finished
// batch is left alone. `checkpoint` is updated to what was written.
Result<void, LibraryCode> adopt_download_batch(LibraryDownloadService& service, DownloadCheckpoint& checkpoint,
                                               const TaskEventSink& sink);

// The compact JSON text of a checkpoint (the delivery submission's fingerprint).
std::string write_checkpoint_json(const DownloadCheckpoint& checkpoint);

}  // namespace telvo::acquisition
