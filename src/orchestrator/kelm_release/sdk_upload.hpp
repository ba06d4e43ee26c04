// The SDK upload of an assembled line (`upload_avatar`, the body of "kelm.production.upload") and
// the release preconditions it shares with the local test: the line is ready for release, the
// recorded editor is still the one selected, and the work project is unchanged unless Unity holds
// it (`require_release_unchanged`, `check_release_request`). The upload keeps an UploadRecord
// in the line's release record from start to end, follows the SDK's progress reports (storing
// only reports that change something) and closes the record, the run step and the run.
//
// Threads: the upload on its task thread; the adapter calls the progress handler on that thread.
// The checks on the route's thread.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

// load_release_ready_run's refusals, the editor selection's errors, editor_drift "The selected
// Editor identity changed.", or (only while Unity does not hold the project) project_drift "The
// work project changed since its last check. Check it again before building with the SDK.".
Result<void, core::AppErrorV1> require_release_unchanged(KelmProductionService& service, std::string_view run_id);

// validate_avatar_name, then require_release_unchanged.
Result<void, core::AppErrorV1> check_release_request(KelmProductionService& service, std::string_view run_id,
                                                     std::string_view avatar_name);

Result<void, core::AppErrorV1> upload_avatar(KelmProductionService& service, std::string_view run_id,
                                             std::string_view avatar_name, const TaskHandle& task);

}  // namespace telvo::orchestrator
