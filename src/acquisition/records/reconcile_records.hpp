// Reconciliation proofs: `library.reconcileSources` hashes stored copies and records one Proof
// per copy, holding the Stamp of the file as it was when proven. A proof travels as the member
// `proof` of the task's progress payloads and is read back from them; a stored outcome stays
// valid while the copy's current stamp equals the stored one in all five fields, so the times
// (FileTime, 100-ns resolution) survive writing and reading unchanged.
//
// Also the two set-building steps that choose which copies the command proves.
//
// Both records skip unknown keys. Writing fails only for a time before the Unix epoch.
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "bdl_store/library_evidence.hpp"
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
// A proof writes and reads its stamp with the two stamp functions.
Result<json::Value, json::WriteError> serialize_proof(const Proof& proof);
Result<json::Value, json::WriteError> serialize_stamp(const Stamp& stamp);

Result<Proof, json::ReadError> deserialize_proof(json::Value value);
Result<Stamp, json::ReadError> deserialize_stamp(json::Value value);

// The artifact digests of the original copies that are managed library files, or current
// members of an archive that is one. The views point into the rows.
std::unordered_set<std::string_view> reconcile_selection_values_b(
    std::span<const bdl_store::LibraryCopyRow* const> rows);

// The copy ids of the unmanaged original copies (neither a managed file nor an archive member
// of one) whose digest is in `digests`: copies holding the same content as a managed one. The
// views point into the rows.
std::unordered_set<std::string_view> reconcile_selection_values_a(
    std::span<const bdl_store::LibraryCopyRow* const> rows, const std::unordered_set<std::string_view>& digests);

}  // namespace telvo::acquisition
