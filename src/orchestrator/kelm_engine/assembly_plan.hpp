// The assembly plan, the answer of "kelm.production.plan": for a line and a proposed selection,
// what an assembly would bind, whether it can run, the digest the assembly must confirm, the
// fits, the parameter budget and the performance prediction. A line with a missing recipe prefab
// gets the reduced form (canAssemble false). Reads the run document, its facts, the fits store and
// the work project's files; writes nothing and never reaches Unity.
//
// Threads: the query's thread.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"

namespace telvo::orchestrator {

Result<json::Value, core::AppErrorV1> build_assembly_plan(KelmProductionService& service, std::string_view run_id,
                                                          const AssemblySelection& selection);
// White-space-only toggle names become empty; everything else stays.
AssemblySelection clean_plan_selection(AssemblySelection selection);

}  // namespace telvo::orchestrator
