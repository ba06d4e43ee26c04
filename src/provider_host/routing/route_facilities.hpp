// What the host shares with its route families: one RouteFacilities, built once at start-up from
// the configured parts and handed to each family's factory (provider_host/routing/
// route_module.hpp), which keeps what its family uses. A family never sees the host itself.
//
// Built on the start-up thread before the frame loop starts; read-only afterwards. The services
// the members point to carry their own locks; the demonstration task list is the frame loop's
// thread's alone.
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
#include "core/diagnostics.hpp"
#include "core/sync.hpp"
#include "core/time.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tool_snapshots.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/families/download/download_intents.hpp"
#include "provider_host/host/event_frames.hpp"
#include "provider_host/host/host_inputs.hpp"
#include "provider_host/families/shared/keyed_locks.hpp"
#include "provider_host/families/task/live_demo_tasks.hpp"
#include "unity_bridge/bridge_runner.hpp"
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

namespace telvo::orchestrator {
struct EnvironmentReader;
struct DeploymentService;
}
namespace telvo::project_manager::network {
class NetworkProbe;
}
namespace telvo::project_manager {
class PlaySessionControl;
}

namespace telvo::acquisition {
struct TermsService;
}

namespace telvo::provider_host {

struct KelmProductionRouteServices;
struct ReleaseHandoffServices;
struct ToolTables;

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

// The task runtimes of the configured parts; each has one event pump. None when its part is not
// configured.
struct HostRuntimes {
  std::shared_ptr<orchestrator::TaskRuntime> acquisition;        // with a warehouse
  std::shared_ptr<orchestrator::TaskRuntime> project_commands;   // with project command sources
  std::shared_ptr<orchestrator::TaskRuntime> environment_tools;  // with environment settings
  std::shared_ptr<orchestrator::TaskRuntime> job_store;          // with a project root

  // In pump order: acquisition, project commands, environment tools, job store.
  std::vector<std::shared_ptr<orchestrator::TaskRuntime>> all() const;
};

// What a configured warehouse brings: its settings and the library services beside it. The
// acquisition runtime (HostRuntimes::acquisition) runs its tasks.
struct WarehouseFacilities {
  WarehouseSettings settings;
  std::shared_ptr<acquisition::LibraryDownloadService> library_downloads;
  // The removal commands' context; its locks are shared with the library download service (one
  // copy-writes lock) and hold the proof map.
  std::shared_ptr<acquisition::LibraryMaintenanceLocks> maintenance_locks;
  std::shared_ptr<acquisition::LibraryMaintenanceContext> maintenance;
  // The recipe selection drafts beside the warehouse; the removal checks read them.
  std::shared_ptr<acquisition::RecipeDraftStore> recipe_drafts;
  // VPM generation over the material environment, and the submitter of the generations that
  // imports start; none without a material environment.
  std::shared_ptr<acquisition::VpmStager> vpm_stager;
  std::shared_ptr<acquisition::VpmGenerationSubmitter> vpm_submitter;
  // The dependency queries over the library database ("dependencies.").
  std::shared_ptr<const acquisition::DependencyQueries> dependencies;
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

// Where job runs and avatar inspections run: the batch bridge runner of the selected editor (an
// empty editor path when none is confirmed), the project named by TELVO_PROJECT_ROOT (empty when
// unset), the editor's version text and the editor selection start-up made.
struct JobRunContext {
  std::shared_ptr<unity_bridge::BridgeRunner> bridge_runner;
  std::filesystem::path project_root;
  std::string editor_version = "unknown";
  JobEditorSelection editor_selection;
};

struct RouteFacilities {
  // Present in every started host.
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<bdl_store::BdlStore> library;
  std::shared_ptr<core::Clock> clock;
  std::string instance_id;  // this process's provider instance: the owner of its project leases
  std::shared_ptr<RuntimeEventQueue> runtime_events;  // where routes queue the task events they commit
  core::DiagnosticSink diagnostics;
  HostRuntimes runtimes;
  std::shared_ptr<DownloadIntentRegistry> intents;
  std::shared_ptr<LiveDemoTasks> live_demo_tasks;
  // Tasks that were active when this process started.
  std::set<std::string, std::less<>> startup_active_ids;
  // The marketplace and its account site: where item, library and orders page addresses point.
  acquisition::BoothSettings booth = acquisition::default_booth_settings();

  // The configured parts; none (false) when not configured.
  std::shared_ptr<MaterialExecutionHost> material;
  std::shared_ptr<WarehouseFacilities> warehouse;
  std::shared_ptr<ProjectService> project;
  std::shared_ptr<PackageBackend> package_backend;  // none when the backend did not open
  // Job execution: an explicit editor and a project root (JobExecutionSettings::configured).
  bool job_execution = false;
  // The Kelm production routes; none without the production service.
  std::shared_ptr<const KelmProductionRouteServices> kelm_production;
  // The job document stores' folders; none without a provider data folder.
  std::optional<JobStoreFolders> job_stores;
  // With job stores: what job runs and avatar inspections run in.
  std::shared_ptr<const JobRunContext> job_runs;
  // The environment detection's reader of the environment and tools service; none without it.
  std::shared_ptr<const orchestrator::EnvironmentReader> environment_reader;
  // The network probes of the environment and tools service; none without it.
  std::shared_ptr<project_manager::network::NetworkProbe> network_probe;
  // The play session control of the environment and tools service; none without it.
  std::shared_ptr<project_manager::PlaySessionControl> play_sessions;
  // The job store's release handoff (project root, records, editor selection, runtime,
  // launcher); none without a project root.
  std::shared_ptr<const ReleaseHandoffServices> release_handoff;
  // The deployment service of the environment and tools service; none without it.
  std::shared_ptr<const orchestrator::DeploymentService> deployment;
  // The tool hand-offs of the environment and tools service; none without it.
  std::shared_ptr<const ToolTables> tools;
  // The manager application scan of the environment and tools service; empty without it.
  std::function<orchestrator::ManagerApps()> inspect_manager_apps;
  // The terms service of the acquisition service; none without a warehouse.
  std::shared_ptr<acquisition::TermsService> terms;
};

// The job pipeline's gating, the one rule of the "plan.", "record.", "inspection." and "job."
// routes and of the capability table. The document methods need the job stores (a provider data
// folder). The runs through the editor bridge ("inspection.requestRun", "job.execute") need as
// well the acquisition runtime (a warehouse) and the project they run in (TELVO_PROJECT_ROOT):
// without one a run would put its bridge files in the working folder.
inline bool job_stores_available(const RouteFacilities& f) { return f.job_stores.has_value(); }
inline bool job_runs_available(const RouteFacilities& f) {
  return job_stores_available(f) && f.runtimes.acquisition && f.job_runs && !f.job_runs->project_root.empty();
}

}  // namespace telvo::provider_host
