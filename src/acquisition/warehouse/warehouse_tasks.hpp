// The warehouse operations as tasks of the acquisition task runtime: each submit_* or handle_*
// function moves its request (and the handles its body needs) into a task body and submits it,
// returning the receipt or the runtime's submission error. The bodies run against
// WarehouseTaskContext; RuntimeTaskContext is that view over a running task's handle.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/warehouse/migration_import.hpp"
#include "acquisition/warehouse/vpm_generation.hpp"
#include "acquisition/warehouse/warehouse_download_adopt.hpp"
#include "acquisition/warehouse/warehouse_import_task.hpp"
#include "acquisition/warehouse/warehouse_maintenance.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::acquisition {

class RuntimeTaskContext final : public WarehouseTaskContext {
 public:
  explicit RuntimeTaskContext(const orchestrator::TaskHandle& handle) : handle_(handle) {}
  void record_progress(json::Value payload) override { handle_.record_task_progress(std::move(payload)); }
  void record_progress_group(std::vector<json::Value> payloads) override {
    handle_.record_task_progress_group(std::move(payloads));
  }
  bool cancellation_requested() override { return handle_.task_cancellation_requested(); }
  void flag_warnings() override { handle_.flag_task_warnings(); }

 private:
  const orchestrator::TaskHandle& handle_;
};

using SubmitResult = Result<orchestrator::CommandAcceptedV1, core::AppErrorV1>;

// library.importFolders and library.importPaths: idempotent under their command kind, keyed by
// `command_id`, fingerprinted by import_fingerprint.
SubmitResult handle_library_import_folders(orchestrator::TaskRuntime& runtime,
                                           std::shared_ptr<bdl_store::BdlStore> store,
                                           std::shared_ptr<core::Clock> clock,
                                           WarehouseImportRequest request,
                                           const std::string& command_id);
SubmitResult handle_library_import_paths(orchestrator::TaskRuntime& runtime,
                                         std::shared_ptr<bdl_store::BdlStore> store,
                                         std::shared_ptr<core::Clock> clock,
                                         WarehouseImportRequest request,
                                         const std::string& command_id);
// library.importGroups: idempotent under "library.importGroups", keyed by `command_id`,
// fingerprinted by migration_fingerprint.
SubmitResult handle_library_import_groups(orchestrator::TaskRuntime& runtime,
                                          std::shared_ptr<bdl_store::BdlStore> store,
                                          std::shared_ptr<core::Clock> clock,
                                          MigrationImportRequest request,
                                          const std::string& command_id);
// warehouse.import: a plain task.
SubmitResult submit_warehouse_import_task(orchestrator::TaskRuntime& runtime,
                                          std::shared_ptr<bdl_store::BdlStore> store,
                                          std::shared_ptr<core::Clock> clock,
                                          WarehouseImportRequest request);
SubmitResult submit_import_downloads_task(orchestrator::TaskRuntime& runtime,
                                          std::shared_ptr<bdl_store::BdlStore> store,
                                          std::shared_ptr<core::Clock> clock,
                                          ImportDownloadsRequest request);
// The command record of a generation's task (its route's method), keyed by the task id.
inline constexpr std::string_view kGenerateVpmCommandKind = "warehouse.generateVpm";
SubmitResult submit_generate_vpm_task(orchestrator::TaskRuntime& runtime,
                                      std::shared_ptr<bdl_store::BdlStore> store,
                                      std::shared_ptr<core::Clock> clock,
                                      std::shared_ptr<VpmStager> stager, GenerateVpmRequest request);
SubmitResult submit_delete_originals_task(orchestrator::TaskRuntime& runtime,
                                          std::shared_ptr<bdl_store::BdlStore> store,
                                          DeleteOriginalsRequest request);

// The submitter through which imports start generations, over the same runtime. The runtime
// is held weakly: the submitter lives in the host beside the runtime that runs the imports.
class RuntimeVpmGenerationSubmitter final : public VpmGenerationSubmitter {
 public:
  RuntimeVpmGenerationSubmitter(std::weak_ptr<orchestrator::TaskRuntime> runtime,
                                std::shared_ptr<bdl_store::BdlStore> store,
                                std::shared_ptr<core::Clock> clock, std::shared_ptr<VpmStager> stager)
      : runtime_(std::move(runtime)), store_(std::move(store)), clock_(std::move(clock)),
        stager_(std::move(stager)) {}
  Result<void, core::AppErrorV1> submit_generate_vpm_task(GenerateVpmRequest request) override;

 private:
  std::weak_ptr<orchestrator::TaskRuntime> runtime_;
  std::shared_ptr<bdl_store::BdlStore> store_;
  std::shared_ptr<core::Clock> clock_;
  std::shared_ptr<VpmStager> stager_;
};

}  // namespace telvo::acquisition
