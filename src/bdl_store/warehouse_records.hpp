// Plain records of the warehouse: one warehouse item, one local artifact, one artifact copy, as
// the store's warehouse and artifact operations return them, and the conversion of raw copy rows
// into copies. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/warehouse_types.hpp"

namespace telvo::bdl_store {

struct WarehouseItem {
  std::string warehouse_item_id;
  std::string display_name;
  std::string folder_name;
  std::string kind;                          // as stored, not parsed
  std::optional<std::string> artifact_mode;  // as stored, not parsed
  std::string created_at;

  friend bool operator==(const WarehouseItem&, const WarehouseItem&) = default;
};

struct LocalArtifact {
  std::string artifact_sha256;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> suggested_file_name;
  InspectionState inspection_state = InspectionState::Untrusted;
  std::optional<std::string> rejection_reason;
  std::optional<std::string> inspected_at;
  std::optional<std::string> download_id;
  std::string first_seen_at;

  friend bool operator==(const LocalArtifact&, const LocalArtifact&) = default;
};

struct ArtifactCopy {
  std::string copy_id;
  std::string warehouse_item_id;
  std::string artifact_sha256;
  std::string relative_path;
  std::string stored_path;
  CopyRole role = CopyRole::Original;
  std::string created_at;

  friend bool operator==(const ArtifactCopy&, const ArtifactCopy&) = default;
};

// An artifact_copies row as read, before its role is parsed.
struct RawArtifactCopyRow {
  std::string copy_id;
  std::string warehouse_item_id;
  std::string artifact_sha256;
  std::string relative_path;
  std::string stored_path;
  std::string role;
  std::string created_at;
};

// In order; the first role outside "original" and "generated_vpm" fails the whole list with
// CorruptValue "artifact copy role".
BdlResult<std::vector<ArtifactCopy>> map_artifact_copy_rows(std::vector<RawArtifactCopyRow> rows);

}  // namespace telvo::bdl_store
