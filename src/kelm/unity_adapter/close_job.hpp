// The save-and-close job: asks the user's interactive editor to save everything and exit, then
// watches the editor's lock file until it is gone. The request ("kelm-close.json", through a
// pending file and a rename) carries a close id and a 120 s expiry; the editor answers with
// "kelm-close.result.json"; "kelm-close.cancel" tells a late editor not to exit.
//
// Runs on the command's task thread and polls every 250 ms of the given clock; no locks.
#pragma once

#include <filesystem>
#include <string>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "kelm/unity_adapter/open_job.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::kelm {

inline constexpr std::uint64_t kCloseReceiptLimit = 16384;

// Waits for the receipt of `close_id` and the editor's exit; a time-out after 120 s is a result.
Result<orchestrator::EditorCloseResult, core::AppErrorV1> await_editor_close_result(
    const std::filesystem::path& bridge, const std::string& run_id, const std::string& close_id,
    const std::filesystem::path& project_root, const InteractiveTask& task, const core::Clock& clock);

Result<orchestrator::EditorCloseResult, core::AppErrorV1> close_editor_via_bridge(const orchestrator::ProductionRun& run,
                                                                                const InteractiveTask& task,
                                                                                const core::Clock& clock);

}  // namespace telvo::kelm
