// Archive members and expansions: the lineage of files taken out of a stored archive copy (which
// member copy came from which parent copy, under which path, from which parent content) and the
// outcome of the last expansion of each parent copy ("expanded", "failed" or "cancelled").
//
// A member copy is created by the first expansion that yields its member path, as
// "cpy-zip-{nanoseconds}-{position}", and reused by every later expansion of the same parent,
// which points it at the new content. The expansion replaces the previous one on disk, so the
// copies of members that a later expansion no longer yields are deleted with its recording.
// Callers: the ZIP intake of the warehouse, and the warehouse when it deletes a parent copy
// (whose record the schema keeps while members name it). Operations of BdlStore; any thread.
// Refusals are BdlError::InvalidEvent with the reasons "archive parent changed", "archive member
// size" and "archive state".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/warehouse_values.hpp"

namespace telvo::bdl_store {

class BdlStore;

// One file taken out of an archive, as the ZIP intake offers it.
struct ExpandedArchiveMember {
  std::string member_path;    // inside the archive; the suggested file name of a new artifact
  std::string relative_path;  // of the member's copy in its warehouse item
  std::string stored_path;
  std::string artifact_sha256;
  std::uint64_t size_bytes = 0;  // below 2^63
  friend bool operator==(const ExpandedArchiveMember&, const ExpandedArchiveMember&) = default;
};

// One recorded member with its copy's present content and the parent digest of the expansion
// that last yielded it.
struct ArchiveMember {
  std::string copy_id;
  std::string member_path;
  std::string stored_path;
  std::string artifact_sha256;
  std::string parent_sha256;
  friend bool operator==(const ArchiveMember&, const ArchiveMember&) = default;
};

// "cpy-zip-{nanos}-{position}", both decimal.
std::string format_archive_member_copy_id(unsigned __int128 nanos, std::size_t position);

// In one transaction: checks that `parent` is still the same "original" copy, creates the
// artifacts of new digests (as "inspected"), creates or repoints each member's copy, records the
// lineage, deletes the copies of the parent's members that `members` no longer holds and marks
// the parent "expanded".
BdlResult<void> record_archive_member_copies(BdlStore& store, const ArtifactCopy& parent,
                                             const std::vector<ExpandedArchiveMember>& members,
                                             std::string_view recorded_at);

// Records a "failed" or "cancelled" expansion of the parent's present content (its copy id and
// digest must still match).
BdlResult<void> set_archive_expansion_state(BdlStore& store, const ArtifactCopy& parent,
                                            std::string_view state, std::string_view error_code,
                                            std::string_view updated_at);

// Every member recorded for the parent copy, by member path (byte order).
BdlResult<std::vector<ArchiveMember>> list_archive_members(BdlStore& store,
                                                           std::string_view parent_copy_id);

}  // namespace telvo::bdl_store
