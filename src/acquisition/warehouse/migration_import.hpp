// Migration group import (library.importGroups): sets of files gathered by the front end, each
// a named group with a root folder and relative paths, become one warehouse item each. The
// groups are copied one after another by one task; a failed group is recorded in the result
// and the next one goes on. Runs on its task's worker thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/warehouse/warehouse_download_adopt.hpp"
#include "acquisition/warehouse/warehouse_import.hpp"
#include "acquisition/records/warehouse_import_records.hpp"
#include "acquisition/warehouse/warehouse_import_task.hpp"

namespace telvo::acquisition {

struct MigrationGroupFile {
  std::string relative_path;  // "/"-separated, kept as the file's place in the item
  std::filesystem::path source_path;
};

struct MigrationGroup {
  std::string name;
  std::filesystem::path root;
  std::vector<MigrationGroupFile> files;
};

struct MigrationImportRequest {
  std::string correlation_id;
  std::vector<MigrationGroup> groups;
  std::filesystem::path warehouse_root;
  std::optional<WarehouseImportGeneration> generation;  // when autoGenerate was true
};

struct MigrationGroupFailure {
  std::string name;
  std::string code;
  std::string message;
  friend bool operator==(const MigrationGroupFailure&, const MigrationGroupFailure&) = default;
};
TELVO_JSON_DECLARE_RECORD(MigrationGroupFailure);

struct MigrationImportTaskResult {
  std::string correlation_id;
  std::uint64_t groups_requested = 0;
  std::uint64_t groups_imported = 0;
  std::vector<WarehouseImportReport> reports;
  std::vector<MigrationGroupFailure> failures;
};
TELVO_JSON_DECLARE_RECORD(MigrationImportTaskResult);

// 1 to 80 Unicode scalar values, no surrounding white space, no control character or any of
// "*/:<>?\|, not ending in ".".
bool valid_migration_group_name(std::string_view name);
// 1 to 512 bytes, relative, no "\" or ":", "/"-separated components that are non-empty, not
// "." or "..", and under 256 bytes each.
bool valid_migration_relative_path(std::string_view path);

// The idempotency fingerprint: {"groups":[{"name","root","files":[...]}...],"autoGenerate":b}.
std::string migration_fingerprint(const MigrationImportRequest& request);

// Checks one group and copies it into a new item (copy_into_warehouse, library mode).
ImportResult copy_migration_group(const ImportContext& context, const MigrationGroup& group,
                                  const CancelCheck& is_cancelled,
                                  const ExpansionProgress& on_progress);

WarehouseTaskOutcome run_migration_import_task(const MigrationImportRequest& request,
                                               bdl_store::BdlStore& store, const core::Clock& clock,
                                               WarehouseTaskContext& task);

}  // namespace telvo::acquisition
