// The texture-memory plan of an assembled line ("kelm.production.planTextureMemory"): from the
// last measurement of one platform, import-setting changes of the editable textures that bring the
// estimated total within a target rank's limit, first by switching each texture (in report order)
// to the platform's target format ("BC7" on pc, "ASTC_4x4" on android) where that is smaller, then
// by halving maximum sizes, largest saving first (ties: the byte-wise smallest path), never below
// 512. The plan carries a digest of the run, its revision, the project and the plan.
//
// The size pass keeps every editable texture's next halving in a heap, so each halving costs a
// logarithmic step instead of a scan of the report. Planning changes nothing; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_access.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/texture_plan_records.hpp"

namespace telvo::orchestrator {

inline constexpr std::uint32_t kSmallestPlannedSide = 512;

struct HalvingCandidate {
  std::string format;
  std::uint32_t max_size = 0;
  std::uint64_t estimated_bytes = 0;
  std::uint64_t saving = 0;
  friend bool operator==(const HalvingCandidate&, const HalvingCandidate&) = default;
};

struct MeasuredTexturePlan {
  TextureMemoryPlan plan;
  std::string digest;
};

std::string_view target_texture_format(TexturePlatform platform);
// The next halving of `texture`, starting from its planned entry when it has one.
std::optional<HalvingCandidate> texture_halving_candidate(const TexturePlanEntry* planned, const TextureInfo& texture);
// "params_invalid" "Choose Excellent, Good, Medium or Poor." for a target above "poor".
Result<TextureMemoryPlan, core::AppErrorV1> plan_texture_target(const TextureMemoryReport& report, TextureRank target);
// The plan of a loaded run and its digest, with the checks of the run, its facts and its project.
Result<MeasuredTexturePlan, core::AppErrorV1> measure_texture_memory(KelmProductionAccess& access,
                                                                     const ProductionRun& run,
                                                                     TexturePlatform platform, TextureRank target);
// The answer {schemaVersion, runId, planDigest, plan}.
Result<json::Value, core::AppErrorV1> plan_texture_memory(KelmProductionAccess& access, std::string_view run_id,
                                                          TexturePlatform platform, TextureRank target);

}  // namespace telvo::orchestrator
