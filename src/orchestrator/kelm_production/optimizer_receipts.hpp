// The Avatar Optimizer side of a run: the warning "osc_gimmick_possible" kept in the run's facts
// while the optimizer is on and the inspected Avatar may be driven over OSC, and the check of the
// optimizer members of a Kelm bridge receipt, with its before/after metrics.
//
// Pure functions over the values handed in; any thread.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

inline constexpr std::string_view kOscGimmickWarning = "osc_gimmick_possible";
// The namespace of Modular Avatar's runtime component type names.
inline constexpr std::string_view kModularAvatarPrefix = "nadena.dev.modular_avatar.";

// Sets or removes the facts' optimizerWarnings; a run without an object `facts` is left alone.
void collect_optimizer_warnings(ProductionRun& run);
// May remove an empty optimizerWarnings, and a "not_run" report when none is required.
Result<void, core::AppErrorV1> parse_optimizer_warnings_receipt(json::Object& receipt, bool report_required);
// One metrics object (`before` or `after`) of an optimizer report; null when missing.
Result<void, core::AppErrorV1> validate_optimizer_report(const json::Value* metrics, bool measured);

}  // namespace telvo::orchestrator
