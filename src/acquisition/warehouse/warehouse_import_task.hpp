// The import task of library.importFolders, library.importPaths and warehouse.import: the
// sources are copied one after another (Copy into the warehouse), each imported folder reported
// as a progress event, and a VPM generation submitted for each new item when asked and the
// effective default mode says so. The body runs on its task's worker thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/warehouse/vpm_generation.hpp"
#include "acquisition/warehouse/warehouse_download_adopt.hpp"
#include "acquisition/records/warehouse_import_records.hpp"

namespace telvo::acquisition {

struct WarehouseImportGeneration {
  VpmGenerationSubmitter* submitter = nullptr;  // owned by the host
  bdl_store::ArtifactMode default_mode = bdl_store::ArtifactMode::UseOriginalUnitypackage;
};

struct WarehouseImportRequest {
  std::string correlation_id;
  std::vector<std::filesystem::path> source_folders;
  std::filesystem::path warehouse_root;
  std::optional<WarehouseImportGeneration> generation;  // when autoGenerate was true
};

struct WarehouseImportTaskResult {
  std::string correlation_id;
  std::uint64_t folders_requested = 0;
  std::uint64_t folders_imported = 0;
  std::vector<WarehouseImportReport> reports;
};
TELVO_JSON_DECLARE_RECORD(WarehouseImportTaskResult);

// The idempotency fingerprint of the library methods: {"sourceFolders"|"sourcePaths": [...],
// "autoGenerate": bool} as compact JSON.
std::string import_fingerprint(const std::vector<std::filesystem::path>& sources, bool paths_mode,
                               bool auto_generate);

// Whether an import report carries warnings: skipped files or an archive left unexpanded.
bool import_report_has_warnings(const WarehouseImportReport& report);

// After an item is imported: submits its VPM generation when the effective default mode says so,
// recording "warehouse.import.generationSubmitFailed" when the submission fails and, when
// `record_submitted`, "warehouse.import.generationSubmitted" when it succeeds. A failed read of
// the stored default mode is returned for the caller to judge.
bdl_store::BdlResult<void> submit_item_generation(const WarehouseImportGeneration& generation,
                                                  bdl_store::BdlStore& store,
                                                  const std::string& correlation_id,
                                                  const std::filesystem::path& warehouse_root,
                                                  const std::string& item_id, WarehouseTaskContext& task,
                                                  bool record_submitted);

// The diagnostic text of an error record: its name and its ten fields with their values.
std::string describe_app_error(const core::AppErrorV1& error);

WarehouseTaskOutcome run_warehouse_import_task(const WarehouseImportRequest& request,
                                               bdl_store::BdlStore& store,
                                               const core::Clock& clock, bool library_mode,
                                               bool paths_mode, WarehouseTaskContext& task);

}  // namespace telvo::acquisition
