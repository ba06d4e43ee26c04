// Before the Avatar Optimizer is switched on in a work project: the project must carry the one
// optimizer version the system supports and avatar SDK and NDMF versions that suit it. A missing
// optimizer is installed through the Kelm VPM environment; any other locked version refuses.
//
// Caller's thread.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "kelm/unity_adapter/work_project.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::kelm {

inline constexpr std::string_view kPinnedOptimizerVersion = "1.9.21";
inline constexpr std::string_view kNdmfPackageId = "nadena.dev.ndmf";

// "project_unreadable" for an unreadable manifest or lock, "optimizer_incompatible" for versions
// out of range or another optimizer version; the installation's errors unchanged.
Result<void, core::AppErrorV1> ensure_optimizer_package(const orchestrator::ProductionRun& run,
                                                        const WorkProjectContext& context);

}  // namespace telvo::kelm
