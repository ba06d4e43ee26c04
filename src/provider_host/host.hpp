// The host: everything the dispatcher and the frame loop work on, and its start-up.
//
// run_host takes the store lock (the task database file itself and <its canonical path>.provider
// .lock, flock, fail at once), opens the task
// database, imports a legacy task database once, makes the provider instance id, marks the
// leases of earlier instances for recovery, closes the production and demonstration tasks that
// an earlier process left active, builds the services of the configured parts, starts one event
// pump per task runtime and runs the frame loop on the calling thread until the process stops.
//
// Services whose components are not built yet are stand-ins that hold what they are built from;
// their route families answer "unknown method" until they exist. The host's fields are set once
// at start-up; afterwards only the frame loop's thread calls the dispatcher, while pumps, task
// threads and read workers use the shared services and queues under their own locks.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sync.hpp"
#include "core/time.hpp"
#include "orchestrator/runtime.hpp"
#include "orchestrator/sqlite_task_store.hpp"
#include "platform/file_lock.hpp"
#include "provider_host/download_intents.hpp"
#include "provider_host/event_frames.hpp"
#include "provider_host/frame_loop.hpp"
#include "provider_host/host_error.hpp"
#include "provider_host/host_inputs.hpp"

namespace telvo::provider_host {

// Material executions run on host threads; their completions wait in the completed events.
struct MaterialExecutionHost {
  explicit MaterialExecutionHost(MaterialEnvironment env) : environment(std::move(env)) {}
  MaterialEnvironment environment;
  CompletedEventQueue completed_events;
  // Running operations by task id, each with its cancellation flag (lock "running").
  core::Guarded<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> running{"running"};
};

struct AcquisitionService {
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::shared_ptr<bdl_store::BdlStore> bdl_store;
  bdl_store::ArtifactMode default_mode = bdl_store::ArtifactMode::UseOriginalUnitypackage;
  std::filesystem::path staging_folder;     // B/downloads-staging
  std::filesystem::path drafts_folder;      // B/recipe-selection-drafts
  std::filesystem::path terms_folder;       // B/terms
  std::filesystem::path kelm_store_folder;  // B/kelm-production
  // The library download runner; none until library downloads exist.
  std::shared_ptr<AcquisitionFollowUps> library_download_runner;
};

struct ProductionJobService {
  JobExecutionSettings settings;
  std::shared_ptr<orchestrator::TaskRuntime> acquisition_runtime;  // none without acquisition
};

struct ProjectCommandService {
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  ProjectCommandSources sources;
};

struct EnvironmentToolsService {
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  EnvironmentSettings settings;
};

// The Kelm production service; its routes are not built yet, so every method, the read-only
// queries of the read pool included, is answered "unknown method".
class KelmProductionService final : public ReadQueryHandler {
 public:
  explicit KelmProductionService(std::filesystem::path store_folder) : store_folder_(std::move(store_folder)) {}
  DispatchOutcome handle_read_query(const std::string& method, const json::Value& payload,
                                    const std::string& request_id, const std::string& correlation_id) override;

 private:
  std::filesystem::path store_folder_;
};

class ProviderHost final : public FrameLoopHost {
 public:
  std::string instance_id;
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  // Tasks active when the host started: the tasks that need inspection.
  std::set<std::string, std::less<>> startup_active_ids;
  std::shared_ptr<RuntimeEventQueue> runtime_events = std::make_shared<RuntimeEventQueue>();
  std::shared_ptr<KelmProductionService> kelm;
  std::shared_ptr<MaterialExecutionHost> material;
  std::shared_ptr<DownloadIntentRegistry> intents;
  std::shared_ptr<AcquisitionService> acquisition;
  std::shared_ptr<ProductionJobService> production_jobs;
  std::shared_ptr<ProjectCommandService> project_commands;
  std::shared_ptr<EnvironmentToolsService> environment_tools;
  std::shared_ptr<PackageBackend> package_backend;
  std::shared_ptr<platform::KillOnCloseJob> job;
  std::shared_ptr<core::Clock> clock = std::make_shared<core::SystemClock>();

  // Demonstration tasks that may still move: only this process creates them (the store lock
  // keeps others out), so the driver looks at these rows instead of reading every task row on
  // every line. Ordered as the store lists tasks: by creation time, then id.
  std::set<std::pair<std::string, std::string>> live_demo_tasks;

  // The task runtimes of the services, in pump order: acquisition, project command,
  // environment tools.
  std::vector<std::shared_ptr<orchestrator::TaskRuntime>> task_runtimes() const;

  std::vector<EventFrame> take_queued_events() override;
  std::vector<EventFrame> take_pending_intents() override;
  Result<std::vector<EventFrame>, HostError> advance_demo_tasks() override;
  Result<DispatchOutcome, HostError> dispatch(const InboundFrame& frame) override;
  Result<void, HostError> checkpoint() override;
  std::shared_ptr<ReadQueryHandler> read_query_handler() override { return kelm; }
};

// "provider-{process id}-{nanoseconds since the epoch}"
std::string make_provider_instance_id();

// The store lock: the database file itself and "<canonical path>.provider.lock", both held
// for the life of the host. The lock file goes last.
struct ProviderLock {
  platform::ExclusiveFileLock lock_file;
  platform::ExclusiveFileLock database;
};

// Refuses a path that names no regular file (before creating anything), creates the folder and
// the database file when missing, and locks both; AlreadyRunning when another holds either.
Result<ProviderLock, HostError> acquire_provider_lock(const std::filesystem::path& task_database);

// Commits `update` against the row's current revision.
orchestrator::StoreResult<std::optional<orchestrator::TaskEvent>> complete_stored_task(
    orchestrator::SqliteTaskStore& store, const core::Clock& clock, std::string_view task_id,
    orchestrator::TaskUpdate update);

// A started host and the lock it holds; the lock is released when this goes.
struct StartedHost {
  ProviderLock lock;
  std::unique_ptr<ProviderHost> host;
};

// Start-up steps up to the event pumps (everything before the frame loop).
Result<StartedHost, HostError> start_host(const HostInputs& inputs);

// start_host, then the frame loop over `input_fd` and `output`.
Result<void, HostError> run_host(const HostInputs& inputs, int input_fd, FrameSink& output);

}  // namespace telvo::provider_host
