// Small rules shared by the release operations (upload, local test, turntable bake): the avatar
// name rule, the ids of uploads and local tests made from task ids, closing entries an earlier
// process left running, keeping the newest 20 entries, closing the release run step and the
// detail text of an error.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/release_records.hpp"
#include "orchestrator/kelm_release/release_record_store.hpp"

namespace telvo::orchestrator {

// 1 to 64 characters, no leading or trailing white space, no control character; else
// avatar_name_invalid "Give the Avatar a name of 1 to 64 characters.".
Result<void, core::AppErrorV1> validate_avatar_name(std::string_view name);

// "upload-" / "test-" and the first 80 ASCII letters, digits and "-" of the task id.
std::string upload_id_from_task_id(std::string_view task_id);
std::string local_test_id_from_task_id(std::string_view task_id);

// Every entry still "running" becomes "failed" with reason "interrupted", ended at `now`.
template <typename Entry>
void close_interrupted_entries(std::vector<Entry>& entries, const std::string& now) {
  for (Entry& entry : entries) {
    if (entry.state != "running") continue;
    entry.state = "failed";
    entry.reason = "interrupted";
    entry.ended_at = now;
  }
}

// Appends the entry and drops the oldest beyond the newest 20 (kMaxReleaseEntries).
template <typename Entry>
void append_release_entry(std::vector<Entry>& entries, Entry entry) {
  entries.push_back(std::move(entry));
  if (entries.size() > kMaxReleaseEntries) {
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - kMaxReleaseEntries));
  }
}

// The last step, when it is "running", takes the state word and detail; nothing else changes.
void close_release_step(std::vector<ProductionStep>& steps, std::string_view state, std::string_view detail);
// The error's "detail" text parameter, else its code.
std::string error_detail_or_code(const core::AppErrorV1& error);
// "<code> — <detail or code>": the detail of a failed release step.
std::string failed_release_step_detail(const core::AppErrorV1& error);

}  // namespace telvo::orchestrator
