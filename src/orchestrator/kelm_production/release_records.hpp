// Release data of Kelm production: the release record of a run (its latest turntable bake and
// the history of its uploads and local tests, oldest first) and the store's one upload
// eligibility. Written indented (release records) or compact (eligibility); the writers put
// every key, null for an absent optional member.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::orchestrator {

struct Turntable {
  std::string command_id;
  std::uint32_t frames = 0;
  std::uint32_t size = 0;
  std::string baked_at;
  std::string unity_fingerprint;
  friend bool operator==(const Turntable&, const Turntable&) = default;
};
TELVO_JSON_DECLARE_RECORD(Turntable);

struct UploadRecord {
  std::string upload_id;
  std::string avatar_name;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::string state;
  std::string stage;
  std::optional<double> progress;
  std::string status;
  std::optional<std::string> blueprint_id;
  std::optional<bool> first_upload;
  std::optional<std::string> reason;
  std::string detail;
  std::vector<std::string> errors;
  std::optional<std::string> sdk_sign_in;
  friend bool operator==(const UploadRecord&, const UploadRecord&) = default;
};
TELVO_JSON_DECLARE_RECORD(UploadRecord);

struct LocalTestRecord {
  std::string test_id;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::string state;
  std::string stage;
  std::string status;
  std::optional<std::string> reason;
  std::string detail;
  std::vector<std::string> errors;
  std::optional<std::string> sdk_sign_in;
  std::optional<json::Value> sdk_review;
  friend bool operator==(const LocalTestRecord&, const LocalTestRecord&) = default;
};
TELVO_JSON_DECLARE_RECORD(LocalTestRecord);

struct ReleaseRecord {
  std::string schema_version;
  std::string run_id;
  std::optional<Turntable> turntable;
  std::vector<UploadRecord> uploads;
  std::vector<LocalTestRecord> local_tests;
  friend bool operator==(const ReleaseRecord&, const ReleaseRecord&) = default;
};
TELVO_JSON_DECLARE_RECORD(ReleaseRecord);

// Unknown keys are refused.
struct UploadEligibility {
  std::string schema_version;
  bool can_publish = false;
  std::string observed_at;
  friend bool operator==(const UploadEligibility&, const UploadEligibility&) = default;
};
TELVO_JSON_DECLARE_RECORD(UploadEligibility);

// Readers of the whole bytes of one file; errors carry their line and column.
Result<ReleaseRecord, json::ReadError> deserialize_release_record(std::span<const std::uint8_t> bytes);
Result<UploadEligibility, json::ReadError> deserialize_upload_eligibility(std::span<const std::uint8_t> bytes);

// Indented text of a release record, compact text of an eligibility.
std::string write_release_record_pretty(const ReleaseRecord& record);
std::string write_upload_eligibility_json(const UploadEligibility& eligibility);

}  // namespace telvo::orchestrator
