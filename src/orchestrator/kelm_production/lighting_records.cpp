#include "orchestrator/kelm_production/lighting_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(LightingLimits, "LightingLimits", refuse_unknown,
                  field<&R::min>("min"),
                  field<&R::max>("max"))

TELVO_JSON_RECORD(LightingEntry, "LightingEntry", refuse_unknown,
                  field<&R::material>("material"),
                  field<&R::source_id>("sourceId"),
                  field<&R::current>("current"),
                  field<&R::proposed>("proposed"))

TELVO_JSON_RECORD(LightingSkip, "LightingSkip", refuse_unknown,
                  field<&R::material>("material"),
                  field<&R::reason>("reason"))

}  // namespace telvo::orchestrator
