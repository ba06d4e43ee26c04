// Managed library files: the binding of a downloadable of a BOOTH product to the original copy
// that holds its downloaded file, so that a later download of the same downloadable replaces the
// stored file in place. A first binding creates the item, the copy, the binding and the product
// mapping; a replacement moves the bound copy to the new content (only when the copy is still as
// the caller read it) and marks the item's generated packages as superseded.
//
// Operations of BdlStore; any thread (the store serialises them). The two writes each run in one
// IMMEDIATE transaction, so a refused binding or replacement changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/warehouse_values.hpp"

namespace telvo::bdl_store {

class BdlStore;

struct ManagedLibraryFile {
  std::int64_t downloadable_id = 0;
  std::string copy_id;
  std::string warehouse_item_id;
  std::string artifact_sha256;
  std::string stored_path;
  std::string relative_path;
  std::string download_id;  // the download that last stored the file
  friend bool operator==(const ManagedLibraryFile&, const ManagedLibraryFile&) = default;
};

struct NewManagedLibraryFile {
  std::string warehouse_item_id;  // also its folder name; the copy is "cpy-" + this id
  std::string display_name;
  std::string relative_path;
  std::string stored_path;
  std::string artifact_sha256;  // already recorded in local_artifacts
  std::string download_id;
  std::string recorded_at;  // creation, binding and mapping time
  std::int64_t downloadable_id = 0;
};

// A downloadable never captured, an existing item, folder or copy id, an already bound
// downloadable or an unrecorded artifact fail with Database.
BdlResult<ArtifactCopy> bind_new_managed_library_file(BdlStore& store,
                                                      const NewManagedLibraryFile& file);

// InvalidEvent "managed file binding conflict" when the downloadable is bound to another copy;
// "managed file fingerprint conflict" when the copy's stored digest, paths, item or role no
// longer match `bound_copy`, or it is gone.
BdlResult<void> rebind_managed_library_file(BdlStore& store, std::int64_t downloadable_id,
                                            const ArtifactCopy& bound_copy,
                                            std::string_view new_artifact_sha256,
                                            std::string_view download_id,
                                            std::string_view changed_at);

BdlResult<std::optional<ManagedLibraryFile>> find_managed_library_file(
    BdlStore& store, std::int64_t downloadable_id);

// Some copy of the item with that digest is marked superseded.
BdlResult<bool> is_generated_copy_superseded(BdlStore& store, std::string_view warehouse_item_id,
                                             std::string_view artifact_sha256);

}  // namespace telvo::bdl_store
