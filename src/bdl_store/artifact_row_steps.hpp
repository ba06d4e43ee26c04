// The single-statement steps of the artifact operations, run on a connection that the caller
// has locked and put inside a transaction: registering an artifact, moving its inspection state,
// inserting a copy. The public operations (local_artifacts.hpp) wrap each in a transaction of
// its own; batch operations run several inside one. Only files of src/bdl_store include this.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bdl_store/local_artifacts.hpp"

namespace telvo::bdl_store {

struct NewCopy {
  std::string_view item_id;
  std::string_view sha;
  std::string_view relative_path;
  std::string_view stored_path;
  CopyRole role;
  std::string_view created_at;
};

BdlResult<EnsuredLocalArtifact> ensure_artifact_row(core::Connection& db,
                                                    const LocalArtifactSighting& sighting);
BdlResult<LocalArtifact> transition_artifact_row(core::Connection& db, std::string_view sha,
                                                 InspectionState target,
                                                 std::string_view inspected_at,
                                                 const std::optional<std::string>& reason);
BdlResult<ArtifactCopy> insert_copy_row(core::Connection& db, const NewCopy& copy);

// The batch forms of the steps, for a caller that checks once what every row of a batch shares.
// ensure_artifact_row followed by the move to Inspected at `inspected_at` for a new identity, in
// one insert; whether the identity was recorded already (then left as it is).
BdlResult<bool> ensure_inspected_artifact_row(core::Connection& db, const LocalArtifactSighting& sighting,
                                              std::string_view inspected_at);
BdlResult<bool> warehouse_item_exists(core::Connection& db, std::string_view item_id);
// insert_copy_row without its checks: the caller has found the item and the artifact in the same
// transaction.
BdlResult<ArtifactCopy> insert_copy_of_known_rows(core::Connection& db, const NewCopy& copy);

}  // namespace telvo::bdl_store
