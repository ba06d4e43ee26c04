// Local artifacts, copies and mappings: registering a file content by its SHA-256 identity (the
// first sighting wins), moving its inspection state, adding and removing the copies that
// warehouse items hold, mapping artifacts to the products they came from, and the lookups by
// item, product and identity.
//
// Operations of BdlStore; any thread (the store serialises them). Checks that need no database
// run before the lock is taken; every write of several statements is one IMMEDIATE transaction,
// so a refused registration, transition, copy or mapping leaves the database unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/warehouse_values.hpp"

namespace telvo::core {
class Connection;
}

namespace telvo::bdl_store {

class BdlStore;

// What a caller reports when it meets a file.
struct LocalArtifactSighting {
  std::string artifact_sha256;
  std::int64_t size_bytes = 0;
  std::optional<std::string> suggested_file_name;
  std::optional<std::string> download_id;  // the download that produced the file
  std::string first_seen_at;
};

struct EnsuredLocalArtifact {
  LocalArtifact artifact;  // as stored
  bool already_recorded = false;
  friend bool operator==(const EnsuredLocalArtifact&, const EnsuredLocalArtifact&) = default;
};

// Registers the artifact as Untrusted, or returns the stored row unchanged when the identity is
// known with the same size. A bad identity is CorruptValue "artifact identity"; a known identity
// with another size, or a new one with a negative size, is CorruptValue "artifact size".
BdlResult<EnsuredLocalArtifact> ensure_local_artifact(BdlStore& store,
                                                      const LocalArtifactSighting& sighting);

// Moves the inspection state along Untrusted -> Inspected -> Admitted, Untrusted|Inspected ->
// Rejected; every other move is InvalidTransition. Only a rejection carries a reason.
BdlResult<LocalArtifact> transition_artifact_inspection_state(
    BdlStore& store, std::string_view artifact_sha256, InspectionState target,
    std::string_view inspected_at, const std::optional<std::string>& rejection_reason);

// The artifact's row, read under the store's lock; none when it is not recorded.
BdlResult<std::optional<LocalArtifact>> read_local_artifact(BdlStore& store,
                                                            std::string_view artifact_sha256);

// A new copy "cpy-<clock digits>" of a recorded artifact in an existing item. Paths are stored
// exactly as passed (they are data here, never opened); a blank one is InvalidEvent "artifact
// copy path", a relative path the item already holds CorruptValue "artifact copy".
BdlResult<ArtifactCopy> insert_artifact_copy(BdlStore& store, std::string_view warehouse_item_id,
                                             std::string_view artifact_sha256,
                                             std::string_view relative_path,
                                             std::string_view stored_path, CopyRole role,
                                             std::string_view created_at);

// True when a copy was deleted, false when there was none. The schema cascades the delete to the
// copy's binding, supersede mark, member row and expansion record; a copy that is still the
// parent of recorded archive members is refused by its foreign key (Database).
BdlResult<bool> delete_artifact_copy(BdlStore& store, std::string_view copy_id);

// False when the mapping was added, true when the pair was already mapped (nothing written).
BdlResult<bool> insert_artifact_mapping(BdlStore& store, std::string_view artifact_sha256,
                                        std::string_view product_id,
                                        const std::optional<std::string>& native_subproduct_id,
                                        const std::optional<std::string>& channel,
                                        std::string_view mapped_at);

// The item's copies by relative path (empty for an unknown item).
BdlResult<std::vector<ArtifactCopy>> list_warehouse_item_copies(BdlStore& store,
                                                                std::string_view warehouse_item_id);
// The copies whose ids are listed, in no set order; ids without a row are left out.
BdlResult<std::vector<ArtifactCopy>> find_artifact_copies(BdlStore& store, std::span<const std::string> copy_ids);
// Distinct product ids mapped to any artifact the item holds, ascending.
BdlResult<std::vector<std::string>> list_warehouse_item_mapped_products(
    BdlStore& store, std::string_view warehouse_item_id);
// Distinct items holding a copy of any artifact mapped to the product, ascending.
BdlResult<std::vector<std::string>> list_product_warehouse_items(BdlStore& store,
                                                                 std::string_view product_id);

// The delete of one artifact_copies row on an already locked connection: true when a row went.
// Operations that must first remove rows referring to the copy run them on the same connection
// before calling this.
BdlResult<bool> delete_artifact_copy_row(core::Connection& db, std::string_view copy_id);

}  // namespace telvo::bdl_store
