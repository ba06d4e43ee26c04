// The plan of import-setting changes that lowers a line's texture memory on one platform towards
// a target rank: one entry per planned texture (its measurement, the settings to give it and its
// estimate afterwards) and the totals. Written only (the answer to the front end and the plan
// digest), with every key in table order.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/json_record.hpp"
#include "orchestrator/kelm_production/revision_records.hpp"
#include "orchestrator/kelm_production/texture_records.hpp"

namespace telvo::orchestrator {

struct TexturePlanEntry {
  TextureInfo current;
  TextureImportChange proposed;
  std::uint64_t estimated_bytes = 0;
  friend bool operator==(const TexturePlanEntry&, const TexturePlanEntry&) = default;
};
TELVO_JSON_DECLARE_RECORD(TexturePlanEntry);

struct TextureMemoryPlan {
  TexturePlatform platform = TexturePlatform::pc;
  TextureRank target_rank = TextureRank::excellent;
  TextureMemoryReport current;
  std::vector<TexturePlanEntry> entries;  // by the byte order of the proposed paths
  std::uint64_t estimated_total_bytes = 0;
  TextureRank estimated_rank = TextureRank::unknown;
  bool reaches_target = false;
  friend bool operator==(const TextureMemoryPlan&, const TextureMemoryPlan&) = default;
};
TELVO_JSON_DECLARE_RECORD(TextureMemoryPlan);

}  // namespace telvo::orchestrator
