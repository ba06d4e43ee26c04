// Restore points and rollback. A line keeps one restore point of its work project (`snapshotId`
// with the selection, sources and optimizer state that belong to it) and, after a face-tracking
// patch, possibly the state before that patch. The review (`build_rollback_plan`, the answer of
// "kelm.production.rollbackPlan") offers them with one plan digest each; the rollback
// (`rollback_run`, the body of "kelm.production.rollback") refuses when anything the digest
// covers changed, protects the current project as the new restore point, restores the reviewed
// snapshot, verifies the result in Unity, and on failure brings the project back to the
// protected copy.
//
// Threads: the plan on the query's thread (it only reads); the rollback on its task thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

// Absent or "restorePoint": false; "prePatch": true; anything else "params_invalid".
Result<bool, core::AppErrorV1> parse_restore_target(std::optional<std::string_view> target);
Result<json::Value, core::AppErrorV1> build_rollback_plan(KelmProductionService& service, std::string_view run_id);
Result<void, core::AppErrorV1> rollback_run(KelmProductionService& service, std::string_view run_id,
                                            std::string_view plan_digest, bool pre_patch, const TaskHandle& task);
// <projectRoot>/.telvo/snapshots/<id>, where the adapter keeps a snapshot.
std::filesystem::path work_snapshot_folder(const ProductionRun& run, std::string_view snapshot_id);

}  // namespace telvo::orchestrator
