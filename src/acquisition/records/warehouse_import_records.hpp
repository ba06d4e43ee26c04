// Records of one source copied into the warehouse: the files stored, the files left out and the
// report with the new item, with their JSON forms. Plain data; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/records/expansion_report.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/json_record.hpp"

namespace telvo::acquisition {

struct ImportedArtifact {
  std::string relative_path;
  std::string artifact_sha256;
  std::uint64_t size_bytes = 0;
  friend bool operator==(const ImportedArtifact&, const ImportedArtifact&) = default;
};
TELVO_JSON_DECLARE_RECORD(ImportedArtifact);

struct SkippedSourceFile {
  std::string relative_path;
  std::optional<std::uint64_t> size_bytes;  // none (null) for links
  std::string reason;
  friend bool operator==(const SkippedSourceFile&, const SkippedSourceFile&) = default;
};
TELVO_JSON_DECLARE_RECORD(SkippedSourceFile);

struct WarehouseImportReport {
  bdl_store::WarehouseEntryDetail entry;
  std::vector<ImportedArtifact> imported;
  std::vector<SkippedSourceFile> skipped;
  std::optional<std::vector<ExpansionReport>> expansions;  // left out when there are none
  friend bool operator==(const WarehouseImportReport&, const WarehouseImportReport&) = default;
};
TELVO_JSON_DECLARE_RECORD(WarehouseImportReport);

}  // namespace telvo::acquisition
