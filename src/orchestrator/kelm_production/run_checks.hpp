// Small checks shared before a run touches its work project again: the project's fingerprint,
// readiness for the SDK handoff, a missing project folder, the progress value of a step and the
// failure word of a release record.
//
// The checks that reach the store or adapter run on the calling task's thread; the rest are pure.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_access.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

struct FingerprintCheck {
  bool matches = false;
  std::string current;  // always the fast fingerprint
  friend bool operator==(const FingerprintCheck&, const FingerprintCheck&) = default;
};

// Fast fingerprint first; a recorded "sha256:" fingerprint that differs is compared with the
// full one.
Result<FingerprintCheck, core::AppErrorV1> check_project_fingerprint(KelmProductionAccess& access,
                                                                     const ProductionRun& run);
Result<void, core::AppErrorV1> require_sdk_handoff_ready(KelmProductionAccess& access, std::string_view run_id);
// The project folder's metadata cannot be read (links followed; any failure).
bool is_project_root_missing(const ProductionRun& run);
// {operation, runId, step, name, startedAt} with "" for a step not started.
json::Value build_production_progress_value(std::string_view run_id, const ProductionStep& step);
// "cancelled", "timeout", "editor_unavailable" or "unknown".
std::string_view classify_release_failure(const core::AppErrorV1& error);

}  // namespace telvo::orchestrator
