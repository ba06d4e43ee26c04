// The services of each route family: a family is handed its own small struct of exactly what it
// uses, built once by the host at start-up, and never sees the host itself. A new family adds
// its struct here (and one member to ProviderHost) instead of reaching into the host.
//
// The structs are filled before the frame loop starts; afterwards only the frame loop's thread
// reads them (and changes the demonstration task list), while the services they point to carry
// their own locks.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/booth_pages/booth_settings.hpp"
#include "core/sync.hpp"
#include "core/time.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/download_intents.hpp"
#include "provider_host/event_frames.hpp"
#include "provider_host/host_inputs.hpp"
#include "provider_host/keyed_locks.hpp"
#include "provider_host/live_demo_tasks.hpp"
#include "unity_bridge/material_environment.hpp"
#include "unity_bridge/material_execution.hpp"

namespace telvo::platform {
class FreeSpace;
}

namespace telvo::acquisition {
struct LibraryDownloadService;
struct LibraryMaintenanceLocks;
struct LibraryMaintenanceContext;
class RecipeDraftStore;
class VpmStager;
class VpmGenerationSubmitter;
class DependencyQueries;
}  // namespace telvo::acquisition

namespace telvo::provider_host {

// Carries out a confirmed material plan in a project (environment, request, source folder,
// target project, artifacts folder, cancellation flag); never fails, failures are outcomes.
using MaterialPlanExecutor = std::function<unity_bridge::MaterialExecutionOutcome(
    const unity_bridge::MaterialEnvironment&, const unity_bridge::MaterialExecutionRequest&,
    const std::filesystem::path&, const unity_bridge::MaterialTargetProject&, const std::filesystem::path&,
    const unity_bridge::MaterialCancelFlag&)>;

// Material executions run on host threads; their completions wait in the completed events.
struct MaterialExecutionHost {
  explicit MaterialExecutionHost(std::shared_ptr<const unity_bridge::MaterialEnvironment> env)
      : environment(std::move(env)) {
    if (environment) records_dir = environment->records_dir;
  }
  std::shared_ptr<const unity_bridge::MaterialEnvironment> environment;
  CompletedEventQueue completed_events;
  // Running operations by task id, each with its cancellation flag (lock "running").
  core::Guarded<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> running{"running"};
  std::filesystem::path records_dir;  // <provider data>/records: where recovery records go
  MaterialPlanExecutor execute_plan;  // set at start-up; read-only afterwards
};

// The snapshot and task routes (task.get, task.list, task.startDemo, task.requestCancellation).
struct TaskRouteServices {
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<core::Clock> clock;
  // Tasks active when the host started: the tasks that need inspection.
  std::set<std::string, std::less<>> startup_active_ids;
  // Runtimes whose tasks need inspection after a persistence failure (acquisition, project
  // commands).
  std::vector<std::shared_ptr<orchestrator::TaskRuntime>> inspected_runtimes;
  std::shared_ptr<MaterialExecutionHost> material;  // none without a material environment
  std::shared_ptr<DownloadIntentRegistry> intents;
  LiveDemoTasks live_demo_tasks;
  // Settles library download batches on cancellation; none without a warehouse.
  std::shared_ptr<acquisition::LibraryDownloadService> library_downloads;
  std::shared_ptr<RuntimeEventQueue> runtime_events;
};

// The plan, job, record and inspection families: all of them answer "unavailable" without the
// job execution settings.
// What the acquisition families ("catalog.", "download.", "downloads.", "dependencies.",
// "library.", "warehouse.") share. "catalog." and "download." are always served; the others need
// the warehouse, and the members marked so are empty without one.
struct AcquisitionService {
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<bdl_store::BdlStore> library;
  std::shared_ptr<core::Clock> clock;
  std::shared_ptr<RuntimeEventQueue> runtime_events;
  std::shared_ptr<DownloadIntentRegistry> intents;
  // Tasks that were active when this process started.
  std::set<std::string, std::less<>> startup_active_ids;
  std::optional<WarehouseSettings> warehouse;                          // none without a warehouse
  std::shared_ptr<orchestrator::TaskRuntime> runtime;                   // with a warehouse
  std::shared_ptr<acquisition::LibraryDownloadService> library_downloads;  // with a warehouse
  std::shared_ptr<MaterialExecutionHost> material;  // none without a material environment
  // The removal commands' context; its locks are shared with the library download service (one
  // copy-writes lock) and hold the proof map. With a warehouse.
  std::shared_ptr<acquisition::LibraryMaintenanceLocks> maintenance_locks;
  std::shared_ptr<acquisition::LibraryMaintenanceContext> maintenance;
  // The recipe selection drafts beside the warehouse; the removal checks read them. With a
  // warehouse.
  std::shared_ptr<acquisition::RecipeDraftStore> recipe_drafts;
  // VPM generation over the material environment, and the submitter of the generations that
  // imports start. With a warehouse and a material environment.
  std::shared_ptr<acquisition::VpmStager> vpm_stager;
  std::shared_ptr<acquisition::VpmGenerationSubmitter> vpm_submitter;
  // The marketplace and its account site: where item, library and orders page addresses point.
  acquisition::BoothSettings booth = acquisition::default_booth_settings();
  // The dependency queries over the library database ("dependencies."); with a warehouse.
  std::shared_ptr<const acquisition::DependencyQueries> dependencies;
};

struct ProductionRouteServices {
  bool configured = false;
};

// The project command face: where the two environment managers keep their settings, the Unity
// editor roots, and the runtime that project and package commands run on. Shared with the
// running task bodies, which outlive their request.
struct ProjectService {
  std::vector<std::filesystem::path> vcc_settings_candidates;
  std::vector<std::filesystem::path> alcom_settings_candidates;
  std::vector<std::filesystem::path> editor_roots;
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::shared_ptr<core::Clock> clock;
  std::shared_ptr<platform::FreeSpace> free_space;
  // Note tasks of one project path, and apply tasks of one project path, run one at a time.
  KeyedLocks note_locks;
  KeyedLocks apply_locks;
};

// The packages family: the backend (none when it did not open) and the project service.
struct PackageRouteServices {
  std::shared_ptr<PackageBackend> backend;
  std::shared_ptr<ProjectService> project;
};

// The project family.
struct ProjectRouteServices {
  std::shared_ptr<ProjectService> project;
};

// The shutdown frames and their running-task census.
struct ShutdownServices {
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<core::Clock> clock;
  std::string instance_id;
  std::vector<std::shared_ptr<orchestrator::TaskRuntime>> runtimes;  // every runtime of the host
  std::shared_ptr<MaterialExecutionHost> material;
};

}  // namespace telvo::provider_host
