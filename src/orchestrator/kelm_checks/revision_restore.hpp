// Restoring a line to one of its versions. The review (`plan_revision_restore`, the answer of
// "kelm.production.revisionPlan") refuses what a replay cannot reproduce (interrupted work, a
// version no longer kept, packages gone or changed, an opaque creator patch, other texture import
// settings), works out the restore steps and answers them with a digest over the run, its
// revision counter, the project's fingerprint and the version's state. The restore
// (`restore_revision`, the body of "kelm.production.restoreRevision") runs only while that digest
// still holds: it protects the project, records a version of the line, re-imports the recorded
// materials, starts a fresh work scene when needed, reassembles the recorded selection, writes the
// recorded lighting back, re-runs the missing SDK fixes, verifies in Unity and switches the
// optimizer. A failure after the project changed restores the snapshot and the line's state.
//
// Threads: the review on a query worker (it only reads); the restore on its task thread.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::orchestrator {

class KelmProductionService;
class TaskHandle;

struct RevisionRestoreReview {
  json::Value plan;  // the RevisionRestorePlan object
  std::string plan_digest;
  bool edited_in_unity = false;
};

Result<RevisionRestoreReview, core::AppErrorV1> review_revision_restore(KelmProductionService& service,
                                                                        std::string_view run_id,
                                                                        std::string_view revision_id);
Result<json::Value, core::AppErrorV1> plan_revision_restore(KelmProductionService& service, std::string_view run_id,
                                                            std::string_view revision_id);
Result<void, core::AppErrorV1> restore_revision(KelmProductionService& service, std::string_view run_id,
                                                std::string_view revision_id, std::string_view plan_digest,
                                                const TaskHandle& task);

}  // namespace telvo::orchestrator
