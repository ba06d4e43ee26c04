#include "orchestrator/kelm_production/unity_progress.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(UnityStage, "starting", "license", "packages", "importing", "compiling", "bridge", "previews",
                "finishing", "fingerprint")

TELVO_JSON_RECORD(UnityProgress, "UnityProgress", skip_unknown,
                  field<&R::stage>("stage"),
                  field<&R::current>("current").defaulted().omit_when_absent(),
                  field<&R::total>("total").defaulted().omit_when_absent(),
                  field<&R::last_activity_at>("lastActivityAt"))

json::Value serialize_unity_progress(const UnityProgress& progress) {
  return core::cant_fail(json::to_value(progress), "a progress record always writes");
}

}  // namespace telvo::orchestrator
