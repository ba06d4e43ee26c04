// Reconciliation proofs: `library.reconcileSources` hashes stored copies and records one Proof
// per copy, holding the Stamp of the file as it was when proven. A proof travels as the member
// `proof` of the task's progress payloads and is read back from them; a stored outcome stays
// valid while the copy's current stamp equals the stored one in all five fields, so the times
// (FileTime, 100-ns resolution) survive writing and reading unchanged.
//
// Both records skip unknown keys. Writing fails only for a time before the Unix epoch.
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/epoch_time.hpp"
#include "core/json_record.hpp"

namespace telvo::acquisition {

// The identity of a stored file at one moment.
struct Stamp {
  std::string location;  // path of the stored file
  std::string expected;  // the copy's artifact digest, "sha256:<64 hex>"
  std::uint64_t length = 0;
  core::FileTime modified;
  std::optional<core::FileTime> created;  // none when the system reports none
  friend bool operator==(const Stamp&, const Stamp&) = default;
};
TELVO_JSON_DECLARE_RECORD(Stamp);

struct Proof {
  std::string copy_id;
  Stamp stamp;
  std::string outcome;  // "present", "changed" or "unreadable"
  friend bool operator==(const Proof&, const Proof&) = default;
};
TELVO_JSON_DECLARE_RECORD(Proof);

// Keys copyId, stamp, outcome / location, expected, length, modified, created (null when
// absent); fail with "time is before the Unix epoch".
Result<json::Value, json::WriteError> serialize_proof(const Proof& proof);

Result<Proof, json::ReadError> deserialize_proof(json::Value value);

}  // namespace telvo::acquisition
