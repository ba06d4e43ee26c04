// The write side of a line's release record (<store>/releases/<runId>.json) and of the store's
// upload eligibility (<store>/upload-eligibility.json): whole documents written to a ".pending"
// file, flushed and renamed over the target.
//
// Threads: every load-change-store of one run's record (progress writes included) runs under
// that run's own mutex, so an upload beside a bake of the same line loses no entry. The mutexes
// live for the process.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "orchestrator/kelm_production/release_records.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

inline constexpr std::size_t kMaxReleaseEntries = 20;
inline constexpr std::size_t kMaxReleaseErrors = 32;
inline constexpr std::string_view kEligibilityNotSavedWarning =
    "The latest upload eligibility could not be saved. Any earlier observation remains dated.";

// Stores a whole record under its own runId, indented, through <runId>.pending renamed over the
// record; the folder is made when missing. run_invalid for an id of the wrong form, store_failed
// on I/O, and the earlier record then stays as it was. Outside the run's mutex: a caller that
// changes a stored record goes through update_release_record.
Result<void, core::AppErrorV1> write_release_record(const std::filesystem::path& store, const ReleaseRecord& record);

// Loads the run's record (a fresh one when none is stored), lets `change` edit it and stores it
// (write_release_record) unless `change` fails, all under the run's mutex. Answers the record as stored; run_invalid
// for an id of the wrong form, store_failed on I/O.
using ReleaseRecordChange = std::function<Result<void, core::AppErrorV1>(ReleaseRecord&)>;
Result<ReleaseRecord, core::AppErrorV1> update_release_record(const std::filesystem::path& store,
                                                              std::string_view run_id,
                                                              const ReleaseRecordChange& change);

// Stores {"0.1", can_publish, now} unless can_publish is unknown. Never fails: a failure flags
// the task's warnings and leaves `warnings` at most 32 entries with the eligibility warning last.
void write_upload_eligibility_file(const std::filesystem::path& store, std::optional<bool> can_publish,
                                   const TaskHandle& task, const core::Clock& clock,
                                   std::vector<std::string>& warnings);

}  // namespace telvo::orchestrator
