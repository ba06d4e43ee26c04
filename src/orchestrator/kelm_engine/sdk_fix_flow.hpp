// Applying the fixes that the VRChat SDK's last review offers to a line's work project, under a
// restore point (`fix_run_with_sdk`, the body of "kelm.production.sdkFix"), and the Unity part
// that the assembly and the version restore run inside steps of their own
// (`apply_sdk_fixes_in_unity`). The line keeps the fixes it received in `sdkFixesApplied`.
//
// Threads: the task thread of the flow.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

inline constexpr std::size_t kMaxSdkFixes = 16;

Result<void, core::AppErrorV1> fix_run_with_sdk(KelmProductionService& service, std::string_view run_id,
                                                std::span<const std::string> fixes, const TaskHandle& task);
// Runs in the caller's running step; changes the run in memory only.
Result<void, core::AppErrorV1> apply_sdk_fixes_in_unity(KelmProductionService& service, ProductionRun& run,
                                                        std::span<const std::string> fixes, const TaskHandle& task);

}  // namespace telvo::orchestrator
