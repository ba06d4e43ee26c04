// Digests of what assembly and rollback depend on: the front end shows a review with the digest
// and sends it back on confirming; the operation recomputes it and refuses on a difference.
// Each is the SHA-256 of a fixed compact JSON document, as 64 lower-case hexadecimal digits.
//
// Pure functions; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/fit_records.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

// Each fit's entry of the plan is its sourceId, fitId, name and the digest of its objects' compact
// JSON.
Result<std::string, core::AppErrorV1> compute_production_plan_digest(const ProductionRun& run,
                                                                     const AssemblySelection& selection,
                                                                     std::span<const AppliedFit> fits);
// `pre_patch` selects the target "pre_creator_patch" instead of "restore_point".
Result<std::string, core::AppErrorV1> compute_restore_plan_digest(const ProductionRun& run,
                                                                  std::string_view current_fingerprint,
                                                                  bool pre_patch);

}  // namespace telvo::orchestrator
