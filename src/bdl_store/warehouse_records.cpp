#include "bdl_store/warehouse_records.hpp"

#include <utility>

namespace telvo::bdl_store {

BdlResult<std::vector<ArtifactCopy>> map_artifact_copy_rows(std::vector<RawArtifactCopyRow> rows) {
  std::vector<ArtifactCopy> copies;
  copies.reserve(rows.size());
  for (RawArtifactCopyRow& row : rows) {
    TELVO_TRY(CopyRole role, parse_copy_role(row.role));
    copies.push_back(ArtifactCopy{std::move(row.copy_id), std::move(row.warehouse_item_id),
                                  std::move(row.artifact_sha256), std::move(row.relative_path),
                                  std::move(row.stored_path), role, std::move(row.created_at)});
  }
  return copies;
}

}  // namespace telvo::bdl_store
