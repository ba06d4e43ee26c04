#include "orchestrator/kelm_production/texture_plan_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(TexturePlanEntry, "TexturePlanEntry", refuse_unknown,
                  field<&R::current>("current"),
                  field<&R::proposed>("proposed"),
                  field<&R::estimated_bytes>("estimatedBytes"))

TELVO_JSON_RECORD(TextureMemoryPlan, "TextureMemoryPlan", refuse_unknown,
                  field<&R::platform>("platform"),
                  field<&R::target_rank>("targetRank").with<TextureRankMember>(),
                  field<&R::current>("current"),
                  field<&R::entries>("entries"),
                  field<&R::estimated_total_bytes>("estimatedTotalBytes"),
                  field<&R::estimated_rank>("estimatedRank").with<TextureRankMember>(),
                  field<&R::reaches_target>("reachesTarget"))

}  // namespace telvo::orchestrator
