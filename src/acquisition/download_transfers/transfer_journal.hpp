// The transfer task journal: the front end transfers a download's files and reports events; each
// attempt of a download shows as one task of the task store, "dl-{downloadId}-a{attempt}", whose
// state and progress follow those events. A transfer task has no worker thread: its rows are
// written straight into the task store on the caller's thread, stamped with the events' own
// times, and every event committed goes to the sink (the host's runtime event queue).
//
// Called on the "download." family's thread (the frame loop's). Each store operation is a
// transaction of its own, held together by the expected revision of each commit; the sink is
// called on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "acquisition/common/task_event_sink.hpp"
#include "bdl_store/download_records.hpp"
#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/tasks/task_records.hpp"
#include "orchestrator/tasks/task_store_error.hpp"

namespace telvo::orchestrator {
class SqliteTaskStore;
}

namespace telvo::acquisition {

// The error of a failed transfer: category "external_failure", params {failureKind: "policy" or
// "unknown"}, neither recoverable nor retryable, the download id as its correlation id.
inline constexpr std::string_view kDownloadTransferFailed = "telvo.download.failed";

// "dl-{downloadId}-a{attempt}".
std::string transfer_task_id(std::string_view download_id, std::uint32_t attempt);

// {completed, messageKey, params, total?} of one event.
json::Value transfer_progress_payload(const bdl_store::DownloadEventV01& event);

// Moves the event's transfer task along by one event; what was committed before a failure stays
// committed and was given to the sink.
Result<void, orchestrator::TaskStoreError> journal_download_transfer(orchestrator::SqliteTaskStore& store,
                                                                     const TaskEventSink& events,
                                                                     const bdl_store::DownloadEventV01& event);

// Ends a transfer task unless it is missing or already terminal.
Result<void, orchestrator::TaskStoreError> complete_download_transfer_task(
    orchestrator::SqliteTaskStore& store, const TaskEventSink& events, std::string_view task_id, std::string_view time,
    orchestrator::TaskState state, std::optional<core::AppErrorV1> error);

}  // namespace telvo::acquisition
