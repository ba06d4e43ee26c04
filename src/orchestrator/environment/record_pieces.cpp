#include "orchestrator/environment/record_pieces.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(EvidenceSubject, "EvidenceSubject", refuse_unknown,
                  field<&R::ref>("ref"),
                  field<&R::label>("label").omit_when_absent())

TELVO_JSON_RECORD(EvidenceSourceRef, "EvidenceSourceRef", refuse_unknown,
                  field<&R::local_resolution_id>("localResolutionId").omit_when_absent(),
                  field<&R::task_correlation>("taskCorrelation").omit_when_absent())

TELVO_JSON_RECORD(EvidenceResolution, "EvidenceResolution", refuse_unknown,
                  field<&R::resolved_at>("resolvedAt"),
                  field<&R::resolution_ref>("resolutionRef"))

TELVO_JSON_ENUM(ProductionEvidenceKind, "missing_asset", "missing_package", "version_mismatch", "guard_denied")

TELVO_JSON_RECORD(ScenarioSopStep, "ScenarioSopStep", refuse_unknown,
                  field<&R::id>("id"),
                  field<&R::title>("title"),
                  field<&R::explanation>("explanation"),
                  field<&R::expected_result>("expectedResult"),
                  field<&R::automatic>("automatic"))

}  // namespace telvo::orchestrator
