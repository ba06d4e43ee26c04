// Resolving a job-pipeline recipe document against this machine's warehouse into a draft plan:
// each asset that names a warehouse item gets the artifact it would use (a clean generated copy
// that is not superseded, or the original, by the item's effective artifact mode), each asset
// that cannot be found gets a missing-asset evidence record (the records of one resolution are
// stored as one group once the assets are walked, before anything else is written), each
// relation whose asset resolved becomes one job, and the plan is published as a draft in the
// plans store under its hash. It lives here, above the recipe stores of orchestrator/, because it
// reads the library database's warehouse facts too, and orchestrator and bdl_store may not
// include each other.
//
// submit_recipe_resolve_task may be called from any thread; the resolution runs on the resolve
// task's worker thread (resolve_recipe_to_draft_plan runs on the caller's). The library
// database serialises its own calls, the document stores take no lock (evidence and plan files
// are named by new ids).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/warehouse_values.hpp"
#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "orchestrator/documents/document_store.hpp"
#include "orchestrator/recipe_document_store.hpp"
#include "orchestrator/tasks/task_records.hpp"

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::orchestrator {
class TaskRuntime;
}

namespace telvo::acquisition {

struct RecipeResolveServices {
  std::shared_ptr<bdl_store::BdlStore> library;
  orchestrator::RecipeDocumentStore recipes;
  orchestrator::JobDocumentStore plans;
  orchestrator::JobDocumentStore evidence;
  // Used when the library database holds no global default mode.
  bdl_store::ArtifactMode default_mode = bdl_store::ArtifactMode::UseOriginalUnitypackage;
  std::shared_ptr<const core::Clock> clock;
};

// The task's result {"planId","planStatus","localResolutionId","missingCount","evidenceIds",
// "skippedJobIds"}, or the task's failure: "telvo.recipe.store_failed" (detail: the store's
// text), "telvo.recipe.not_found", "telvo.warehouse.storeFailed", "telvo.plan.store_failed".
Result<json::Value, core::AppErrorV1> resolve_recipe_to_draft_plan(const RecipeResolveServices& services,
                                                                   std::string_view recipe_id,
                                                                   std::string_view correlation_id);

// Starts the resolution of `recipe_id` as a plain task on `runtime` (no idempotency key, no
// lane, no time limit) under `correlation_id`; the task ends with the resolution's result or
// failure. The accepted task, or the runtime's refusal.
Result<orchestrator::CommandAcceptedV1, core::AppErrorV1> submit_recipe_resolve_task(orchestrator::TaskRuntime& runtime,
                                                                                     RecipeResolveServices services,
                                                                                     std::string recipe_id,
                                                                                     std::string correlation_id);

// "telvo.warehouse.storeFailed" (internal) with the library database error's text as detail.
core::AppErrorV1 warehouse_store_failed_error(std::string_view correlation_id, const bdl_store::BdlError& error);

}  // namespace telvo::acquisition
