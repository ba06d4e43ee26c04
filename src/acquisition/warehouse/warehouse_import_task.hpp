// The import task of library.importFolders, library.importPaths and warehouse.import: the
// sources are copied one after another (Copy into the warehouse), each imported folder reported
// as a progress event, and a VPM generation submitted for each new item when asked and the
// effective default mode says so. The body runs on its task's worker thread. The pieces the
// migration import task shares with it are here too: its progress events, its batch progress and
// its end.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/warehouse/vpm_generation.hpp"
#include "acquisition/warehouse/warehouse_import.hpp"
#include "core/json_record.hpp"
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

// One progress event of the task: `payload` as JSON (a payload that cannot be written is left out).
template <typename T>
void record_progress_of(WarehouseTaskContext& task, const T& payload) {
  auto value = json::to_value(payload);
  if (value) task.record_progress(std::move(value).value());
}

// The batch progress of an import (ImportContext::on_batch_progress): each point's payload made by
// `payload_of`, a batch journalled as one group of progress events.
BatchProgress batch_progress_of(WarehouseTaskContext& task,
                                std::function<json::WriteResult(const ProgressPoint&)> payload_of);

// An import task's end with its result written as JSON: nothing once cancellation was asked,
// "telvo.warehouse.storeFailed" when the result could not be written.
WarehouseTaskOutcome import_task_end(json::WriteResult written, WarehouseTaskContext& task,
                                     const std::string& correlation_id);

// The diagnostic text of an error record: its name and its ten fields with their values.
std::string describe_app_error(const core::AppErrorV1& error);

WarehouseTaskOutcome run_warehouse_import_task(const WarehouseImportRequest& request,
                                               bdl_store::BdlStore& store,
                                               const core::Clock& clock, bool library_mode,
                                               bool paths_mode, WarehouseTaskContext& task);

}  // namespace telvo::acquisition
