// Recording a batch of files copied into one warehouse item: for each file in order, its local
// artifact (a new one moved on to "inspected"), then its original copy. The whole batch is one
// transaction; when that fails, the files are recorded again one by one, each in a transaction
// of its own, so that the files before the failing one stand as if recorded separately.
//
// Callers: the warehouse imports, after the batch's files are on the disk. Operation of
// BdlStore; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/local_artifacts.hpp"

namespace telvo::bdl_store {

struct ImportedFileRecord {
  LocalArtifactSighting sighting;  // digest, size, suggested name, first seen at
  std::string relative_path;
  std::string stored_path;
};

struct ImportedCopiesOutcome {
  std::vector<ArtifactCopy> copies;  // one per recorded file, in order
  std::optional<BdlError> error;     // the failure that stopped the batch at copies.size()
};

ImportedCopiesOutcome record_imported_copies(BdlStore& store, std::string_view warehouse_item_id,
                                             const std::vector<ImportedFileRecord>& files,
                                             std::string_view recorded_at);

}  // namespace telvo::bdl_store
