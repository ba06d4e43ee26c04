// Reading library download batches back from the task store: a batch's newest checkpoint, its
// batch state document (the one view of a batch that leaves this code), the listing of all
// batches, and whether an active batch holds given files or products.
//
// Callers hold no lock; each store call takes the store's own. Any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/records/download_records.hpp"
#include "acquisition/library_downloads/library_download_service.hpp"
#include "acquisition/library_downloads/library_download_task_ids.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::acquisition {



bool is_open_phase(FilePhase phase);

// The newest event payload of the batch task that is an object with "operation"
// "library.download", read as a checkpoint. "store_failed" when the events cannot be read or that
// payload does not read (never an older one); "batch_not_found" without such a payload.
Result<DownloadCheckpoint, LibraryCode> read_download_checkpoint(orchestrator::SqliteTaskStore& tasks,
                                                                 std::string_view batch_id);

// The same over events already read, in revision order (payloads are moved out); none without
// such a payload.
Result<std::optional<DownloadCheckpoint>, LibraryCode> newest_download_checkpoint(
    std::vector<orchestrator::TaskEvent>& events);

// {schemaVersion, batchId, taskId, productId, revision, state, cancellationRequested,
//  recoveryDisposition, files}; "store_failed" / "batch_not_found" for the task row.
Result<json::Value, LibraryCode> read_download_batch_state(const LibraryDownloadService& service,
                                                           const DownloadCheckpoint& checkpoint);
// The same from a task row already loaded.
json::Value download_batch_state_document(const LibraryDownloadService& service,
                                          const orchestrator::StoredTask& task,
                                          const DownloadCheckpoint& checkpoint);


// The batch state documents of the batch rows among `rows` (any state), in the rows' order; the
// first batch whose checkpoint or state does not read ends the walk with its code.
Result<std::vector<json::Value>, LibraryCode> collect_active_download_batches(
    const std::vector<orchestrator::StoredTask>& rows, const LibraryDownloadService& service);

// Every batch, newest first (creation time, then task id, both descending).
Result<std::vector<json::Value>, LibraryCode> list_library_download_batches(const LibraryDownloadService& service);

// Whether an active batch names one of the products or has a file whose copy is one of the
// copies; the first active batch whose checkpoint does not read ends the check with its code.
Result<bool, LibraryCode> download_batch_holds_files(const LibraryDownloadService& service,
                                                     const std::vector<std::string>& copy_ids,
                                                     const std::vector<std::string>& product_ids);

}  // namespace telvo::acquisition
