#include "orchestrator/kelm_production/release_records.hpp"

#include "core/json_codec.hpp"
#include "core/json_write.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(Turntable, "Turntable", skip_unknown,
                  field<&R::command_id>("commandId"),
                  field<&R::frames>("frames"),
                  field<&R::size>("size"),
                  field<&R::baked_at>("bakedAt"),
                  field<&R::unity_fingerprint>("unityFingerprint"))

TELVO_JSON_RECORD(UploadRecord, "UploadRecord", skip_unknown,
                  field<&R::upload_id>("uploadId"),
                  field<&R::avatar_name>("avatarName"),
                  field<&R::started_at>("startedAt"),
                  field<&R::ended_at>("endedAt").defaulted(),
                  field<&R::state>("state"),
                  field<&R::stage>("stage"),
                  field<&R::progress>("progress").defaulted(),
                  field<&R::status>("status").defaulted(),
                  field<&R::blueprint_id>("blueprintId").defaulted(),
                  field<&R::first_upload>("firstUpload").defaulted(),
                  field<&R::reason>("reason").defaulted(),
                  field<&R::detail>("detail").defaulted(),
                  field<&R::errors>("errors").defaulted(),
                  field<&R::sdk_sign_in>("sdkSignIn").defaulted())

TELVO_JSON_RECORD(LocalTestRecord, "LocalTestRecord", skip_unknown,
                  field<&R::test_id>("testId"),
                  field<&R::started_at>("startedAt"),
                  field<&R::ended_at>("endedAt"),
                  field<&R::state>("state"),
                  field<&R::stage>("stage"),
                  field<&R::status>("status"),
                  field<&R::reason>("reason"),
                  field<&R::detail>("detail"),
                  field<&R::errors>("errors"),
                  field<&R::sdk_sign_in>("sdkSignIn"),
                  field<&R::sdk_review>("sdkReview"))

TELVO_JSON_RECORD(ReleaseRecord, "ReleaseRecord", skip_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::run_id>("runId"),
                  field<&R::turntable>("turntable").defaulted(),
                  field<&R::uploads>("uploads").defaulted(),
                  field<&R::local_tests>("localTests").defaulted())

TELVO_JSON_RECORD(UploadEligibility, "UploadEligibility", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::can_publish>("canPublish"),
                  field<&R::observed_at>("observedAt"))

Result<ReleaseRecord, json::ReadError> deserialize_release_record(std::span<const std::uint8_t> bytes) {
  return json::from_slice<ReleaseRecord>(bytes);
}

Result<UploadEligibility, json::ReadError> deserialize_upload_eligibility(std::span<const std::uint8_t> bytes) {
  return json::from_slice<UploadEligibility>(bytes);
}

std::string write_release_record_pretty(const ReleaseRecord& record) {
  return json::to_pretty_string(core::cant_fail(json::to_value(record), "a release record always writes"));
}

std::string write_upload_eligibility_json(const UploadEligibility& eligibility) {
  return json::to_compact_string(
      core::cant_fail(json::to_value(eligibility), "an upload eligibility always writes"));
}

}  // namespace telvo::orchestrator
