// The "download." family: "download.ingest" stores the download events the front end reports and
// mirrors each attempt into its transfer task; "download.retry" decides whether a transfer task's
// download may be tried again and queues the download intent. Also the transfer task journal:
// a transfer task has no worker thread; its rows are written straight into the task store on the
// route's thread, stamped with the events' own times, and its events go to the runtime queue.
//
// Runs on the frame loop's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bdl_store/download_records.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/routing/route_module.hpp"
#include "provider_host/routing/task_events.hpp"

namespace telvo::provider_host {

// "dl-{downloadId}-a{attempt}".
std::string transfer_task_id(std::string_view download_id, std::uint32_t attempt);

// {completed, messageKey, params, total?} of one event.
json::Value transfer_progress_payload(const bdl_store::DownloadEventV01& event);

// Moves the event's transfer task along by one event; what was committed before a failure stays.
Result<void, orchestrator::TaskStoreError> journal_download_transfer(orchestrator::SqliteTaskStore& store,
                                                                     RuntimeEventQueue& events,
                                                                     const bdl_store::DownloadEventV01& event);

// Ends a transfer task unless it is missing or already terminal.
Result<void, orchestrator::TaskStoreError> complete_download_transfer_task(
    orchestrator::SqliteTaskStore& store, RuntimeEventQueue& events, std::string_view task_id,
    std::string_view time, orchestrator::TaskState state, std::optional<core::AppErrorV1> error);

RouteModulePtr make_download_family(const RouteFacilities& facilities);

}  // namespace telvo::provider_host
