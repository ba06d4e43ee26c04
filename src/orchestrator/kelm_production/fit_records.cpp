#include "orchestrator/kelm_production/fit_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(FitVec3, "FitVec3", refuse_unknown,
                  field<&R::x>("x"),
                  field<&R::y>("y"),
                  field<&R::z>("z"))

TELVO_JSON_RECORD(FitQuat, "FitQuat", refuse_unknown,
                  field<&R::x>("x"),
                  field<&R::y>("y"),
                  field<&R::z>("z"),
                  field<&R::w>("w"))

TELVO_JSON_RECORD(FitObject, "FitObject", refuse_unknown,
                  field<&R::path>("path"),
                  field<&R::local_position>("localPosition"),
                  field<&R::local_rotation>("localRotation"),
                  field<&R::local_scale>("localScale"))

TELVO_JSON_RECORD(GarmentFitChanges, "GarmentFitChanges", refuse_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::moved>("moved").defaulted(),
                  field<&R::missing>("missing").defaulted())

TELVO_JSON_RECORD(AppliedFit, "AppliedFit", refuse_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::fit_id>("fitId"),
                  field<&R::name>("name"),
                  field<&R::objects>("objects"))

TELVO_JSON_RECORD(FitRef, "FitRef", refuse_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::fit_id>("fitId"),
                  field<&R::name>("name"))

TELVO_JSON_RECORD(FitIdentity, "FitIdentity", refuse_unknown,
                  field<&R::sha256>("sha256"),
                  field<&R::prefab_path>("prefabPath"),
                  field<&R::name>("name"))

}  // namespace telvo::orchestrator
