// The lighting plan of an assembled line: one brightness pair of the avatar's lilToon materials
// is the reference (the Body renderer's pair, else the pair most avatar materials hold), and every
// outfit lilToon material that holds another pair gets an entry proposing the reference; outfit
// materials the avatar also uses are skipped. The plan is computed from the facts' "materialUse"
// and the material files, only while the work project keeps the fingerprint recorded on the run,
// and carries a digest over everything the apply relies on. Planning changes nothing.
//
// Runs on the query's thread or inside the apply's task; reads the run and the material files.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_checks/light_limit_files.hpp"
#include "orchestrator/kelm_production/production_access.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

inline constexpr std::size_t kMaxMaterialUses = 512;

struct LightingPlan {
  std::vector<LightingEntry> entries;  // by material path
  std::vector<LightingSkip> skipped;   // by material path
  std::optional<LightingLimits> reference;
  std::optional<std::string> reference_reason;  // "tie" or "no_avatar_liltoon" without a reference
  std::string plan_digest;
  friend bool operator==(const LightingPlan&, const LightingPlan&) = default;
};

// The facts' "materialUse" in array order ("inspect_required" when missing, "result_invalid" when
// malformed or over 512 uses).
Result<std::vector<MaterialUseFact>, core::AppErrorV1> parse_material_use_facts(const ProductionRun& run);
// Entries, skips and the reference; no digest. Cannot fail.
LightingPlan plan_lighting_entries(std::span<const MaterialUseFact> facts, const MaterialLimitsMap& limits);
Result<std::string, core::AppErrorV1> compute_lighting_plan_digest(const ProductionRun& run,
                                                                   std::string_view fingerprint,
                                                                   const LightingPlan& plan);
// The plan of a loaded run ("result_not_ready", the facts' errors, "project_drift", the files').
Result<LightingPlan, core::AppErrorV1> build_lighting_plan(KelmProductionAccess& access, const ProductionRun& run);
// The answer of "kelm.production.planLighting".
Result<json::Value, core::AppErrorV1> plan_lighting(KelmProductionAccess& access, std::string_view run_id);

}  // namespace telvo::orchestrator
