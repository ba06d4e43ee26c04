#include "acquisition/warehouse/warehouse_tasks.hpp"

#include <utility>

#include "acquisition/warehouse/warehouse_error_codes.hpp"

namespace telvo::acquisition {

namespace {

using orchestrator::TaskHandle;
using orchestrator::TaskSpec;

// A task body around a warehouse body that runs against the context view of its handle.
template <typename Run>
TaskSpec warehouse_task(std::string correlation_id, Run run) {
  TaskSpec spec;
  spec.correlation_id = std::move(correlation_id);
  spec.body = [run = std::move(run)](const TaskHandle& handle) -> orchestrator::TaskBodyOutcome {
    RuntimeTaskContext context(handle);
    return run(context);
  };
  return spec;
}

TaskSpec import_task(std::shared_ptr<bdl_store::BdlStore> store, std::shared_ptr<core::Clock> clock,
                     WarehouseImportRequest request, bool library_mode, bool paths_mode) {
  std::string correlation_id = request.correlation_id;
  return warehouse_task(
      std::move(correlation_id),
      [store = std::move(store), clock = std::move(clock), request = std::move(request), library_mode,
       paths_mode](WarehouseTaskContext& task) {
        return run_warehouse_import_task(request, *store, *clock, library_mode, paths_mode, task);
      });
}

SubmitResult submit_library_import(orchestrator::TaskRuntime& runtime,
                                   std::shared_ptr<bdl_store::BdlStore> store,
                                   std::shared_ptr<core::Clock> clock, WarehouseImportRequest request,
                                   const std::string& command_id, bool paths_mode) {
  std::string fingerprint =
      import_fingerprint(request.source_folders, paths_mode, request.generation.has_value());
  orchestrator::IdempotencyRequest idempotency{
      paths_mode ? "library.importPaths" : "library.importFolders", command_id, std::move(fingerprint)};
  return runtime.submit_task_idempotent(
      import_task(std::move(store), std::move(clock), std::move(request), true, paths_mode),
      std::move(idempotency));
}

}  // namespace

SubmitResult handle_library_import_folders(orchestrator::TaskRuntime& runtime,
                                           std::shared_ptr<bdl_store::BdlStore> store,
                                           std::shared_ptr<core::Clock> clock,
                                           WarehouseImportRequest request,
                                           const std::string& command_id) {
  return submit_library_import(runtime, std::move(store), std::move(clock), std::move(request),
                               command_id, false);
}

SubmitResult handle_library_import_paths(orchestrator::TaskRuntime& runtime,
                                         std::shared_ptr<bdl_store::BdlStore> store,
                                         std::shared_ptr<core::Clock> clock,
                                         WarehouseImportRequest request,
                                         const std::string& command_id) {
  return submit_library_import(runtime, std::move(store), std::move(clock), std::move(request),
                               command_id, true);
}

SubmitResult handle_library_import_groups(orchestrator::TaskRuntime& runtime,
                                          std::shared_ptr<bdl_store::BdlStore> store,
                                          std::shared_ptr<core::Clock> clock,
                                          MigrationImportRequest request,
                                          const std::string& command_id) {
  orchestrator::IdempotencyRequest idempotency{"library.importGroups", command_id,
                                               migration_fingerprint(request)};
  std::string correlation_id = request.correlation_id;
  return runtime.submit_task_idempotent(
      warehouse_task(std::move(correlation_id),
                     [store = std::move(store), clock = std::move(clock),
                      request = std::move(request)](WarehouseTaskContext& task) {
                       return run_migration_import_task(request, *store, *clock, task);
                     }),
      std::move(idempotency));
}

SubmitResult submit_warehouse_import_task(orchestrator::TaskRuntime& runtime,
                                          std::shared_ptr<bdl_store::BdlStore> store,
                                          std::shared_ptr<core::Clock> clock,
                                          WarehouseImportRequest request) {
  return runtime.submit_task_plain(
      import_task(std::move(store), std::move(clock), std::move(request), false, false));
}

SubmitResult submit_import_downloads_task(orchestrator::TaskRuntime& runtime,
                                          std::shared_ptr<bdl_store::BdlStore> store,
                                          std::shared_ptr<core::Clock> clock,
                                          ImportDownloadsRequest request) {
  std::string correlation_id = request.correlation_id;
  return runtime.submit_task_plain(warehouse_task(
      std::move(correlation_id),
      [store = std::move(store), clock = std::move(clock),
       request = std::move(request)](WarehouseTaskContext& task) {
        return run_import_downloads_task(request, *store, *clock, task);
      }));
}

SubmitResult submit_generate_vpm_task(orchestrator::TaskRuntime& runtime,
                                      std::shared_ptr<bdl_store::BdlStore> store,
                                      std::shared_ptr<core::Clock> clock,
                                      std::shared_ptr<VpmStager> stager, GenerateVpmRequest request) {
  std::string correlation_id = request.correlation_id;
  orchestrator::CommandRecord record{std::string(kGenerateVpmCommandKind), request.warehouse_item_id};
  TaskSpec spec = warehouse_task(std::move(correlation_id),
                                 [store = std::move(store), clock = std::move(clock), stager = std::move(stager),
                                  request = std::move(request)](WarehouseTaskContext& task) {
                                   return run_generate_vpm_task(request, *store, *clock, *stager, task);
                                 });
  // The editor runs of the generation end with this process: the record lets the next one close it.
  spec.command_record = std::move(record);
  return runtime.submit_task_plain(std::move(spec));
}

SubmitResult submit_delete_originals_task(orchestrator::TaskRuntime& runtime,
                                          std::shared_ptr<bdl_store::BdlStore> store,
                                          DeleteOriginalsRequest request) {
  std::string correlation_id = request.correlation_id;
  return runtime.submit_task_plain(warehouse_task(
      std::move(correlation_id),
      [store = std::move(store), request = std::move(request)](WarehouseTaskContext& task) {
        return run_delete_originals_task(request, *store, task);
      }));
}

Result<void, core::AppErrorV1> RuntimeVpmGenerationSubmitter::submit_generate_vpm_task(
    GenerateVpmRequest request) {
  auto runtime = runtime_.lock();
  if (!runtime) {
    return unexpected(core::new_app_error(std::string(kWarehouseStoreFailed), core::ErrorCategory::internal,
                                          "errors.warehouse.generationFailed",
                                          request.correlation_id));
  }
  TELVO_TRY_VOID(acquisition::submit_generate_vpm_task(*runtime, store_, clock_, stager_,
                                                       std::move(request)));
  return {};
}

}  // namespace telvo::acquisition
