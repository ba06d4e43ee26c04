// The host: everything the dispatcher and the frame loop work on, and its start-up.
//
// run_host takes the store lock (the task database file itself and <its canonical path>.provider
// .lock, flock, fail at once), opens the task
// database, imports a legacy task database once, makes the provider instance id, marks the
// leases of earlier instances for recovery, closes the production and demonstration tasks and the
// runtime tasks that an earlier process left active (their work died with it; removals and Kelm
// lane tasks wait for their own inspection), builds the services of the configured parts, starts
// the relay of each task runtime's events (and its follow-up thread) and runs the frame loop on
// the calling thread until the process stops.
//
// The route families are modules built from the host's shared facilities (provider_host/
// routing/route_module.hpp, routing/route_facilities.hpp) into the route table. The host's fields
// are set once at start-up; afterwards the frame loop's thread alone calls the dispatcher, the
// lanes and the read workers answer their requests through the route table, and the follow-up and
// task threads use the shared services and queues under their own locks.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/sync.hpp"
#include "core/time.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "platform/file_lock.hpp"
#include "provider_host/families/shared/download_intents.hpp"
#include "provider_host/families/shared/material_part.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/families/task/live_demo_tasks.hpp"
#include "provider_host/host/census.hpp"
#include "provider_host/host/frame_loop_host.hpp"
#include "provider_host/protocol/answer_stream.hpp"
#include "provider_host/protocol/host_error.hpp"
#include "provider_host/routing/host_inputs.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"
#include "provider_host/routing/task_events.hpp"

namespace telvo::provider_host {

class KelmProductionRoutes;

// The queries of the read pool, answered by the route table on the worker's thread; it holds the
// table for the workers, which may finish a query after the host is gone. A large answer is
// written out on the worker and spooled with `spool` (answer_stream.hpp; none: held whole).
class RouteReads final : public ReadQueryHandler {
 public:
  explicit RouteReads(std::shared_ptr<const RouteTable> routes, std::shared_ptr<AnswerSpool> spool = nullptr)
      : routes_(std::move(routes)), spool_(std::move(spool)) {}
  DispatchOutcome handle_read_query(InboundRequest request) override;
  ReadRefusals read_refusals(const InboundRequest& request) const override;

 private:
  std::shared_ptr<const RouteTable> routes_;
  std::shared_ptr<AnswerSpool> spool_;
};

class ProviderHost final : public FrameLoopHost {
 public:
  std::string instance_id;
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<core::Clock> clock = std::make_shared<core::SystemClock>();
  core::DiagnosticSink diagnostics;
  std::shared_ptr<RuntimeEventQueue> runtime_events = std::make_shared<RuntimeEventQueue>();
  HostRuntimes runtimes;
  std::shared_ptr<MaterialExecutionHost> material;  // none without a material environment
  std::shared_ptr<DownloadIntentRegistry> intents = std::make_shared<DownloadIntentRegistry>();
  std::shared_ptr<KelmProductionRoutes> kelm_routes;  // the Kelm production service's; none without a warehouse
  // Library downloads and the steps the follow-up threads drive for them; none without a warehouse.
  std::shared_ptr<acquisition::LibraryDownloadService> library_downloads;
  std::shared_ptr<AcquisitionFollowUps> acquisition_follow_ups;
  // The warehouse's library services; none without a warehouse.
  std::shared_ptr<WarehouseFacilities> warehouse;
  // Tasks active when the host started, and the demonstration tasks that may still move.
  std::set<std::string, std::less<>> startup_active_ids;
  std::shared_ptr<LiveDemoTasks> live_demo_tasks = std::make_shared<LiveDemoTasks>();

  std::shared_ptr<const RouteTable> routes = std::make_shared<const RouteTable>();
  // None when no available family runs a method on the read workers.
  std::shared_ptr<RouteReads> reads;
  ShutdownServices shutdown;

  std::vector<EventFrame> take_queued_events() override;
  // Both queues call `wake` after each event they take in.
  void set_event_waker(std::function<void()> wake) override;
  std::vector<EventFrame> take_pending_intents() override;
  Result<std::vector<EventFrame>, HostError> advance_demo_tasks() override;
  Result<DispatchOutcome, HostError> dispatch(InboundFrame&& frame) override;
  Result<void, HostError> checkpoint() override;
  // Tells the tasks the end of input cuts off (kInputClosedWhileTasksRan), if any.
  void input_ended() override;
  std::shared_ptr<ReadQueryHandler> read_query_handler() override { return reads; }
  Admission admission(const InboundFrame& frame) override;
  std::shared_ptr<const RequestResolver> resolver() const override { return routes; }
  bool may_answer_before(const ResolvedRequest& earlier, const ResolvedRequest& later) override;
};

// "provider-{process id}-{nanoseconds since the epoch}"
std::string make_provider_instance_id();

// The store lock: the database file itself and "<canonical path>.provider.lock", both held
// for the life of the host, and the provider data folder's lock when there is one. The lock
// files go last.
struct ProviderLock {
  std::shared_ptr<platform::ExclusiveFileLock> data_folder;
  platform::ExclusiveFileLock lock_file;
  platform::ExclusiveFileLock database;
  // For a task database that was not there: what acquiring the lock made (the folders on its
  // way, outermost first, the database file and its lock file) and the -wal and -shm files that
  // opening it will make; a refused start removes them. Empty for a task database that was there.
  std::vector<std::filesystem::path> made;
};

// Refuses a path that names no regular file (before creating anything), creates the folder and
// the database file when missing, and locks both; AlreadyRunning when another holds either. A
// refusal after it made something removes what it made. A
// link in the lock file's place is refused (Io, "... is not a regular file") and not followed.
// Each refusal names the file and what to do (host/startup_refusals.hpp), as do those of the
// store's opening and reading and of the legacy import in start_host.
Result<ProviderLock, HostError> acquire_provider_lock(const std::filesystem::path& task_database);

inline constexpr std::string_view kDataFolderLockName = "provider.lock";

// "provider.lock" in the provider data folder (created with the folder when missing), taken
// before any store in the folder is opened: a second provider on the same data folder, whatever
// its task database, would create the library database beside the first one's and sweep its
// in-flight temporary files. AlreadyRunning when another provider holds it; a link in its place
// is refused (Io, "... is not a regular file") and not followed.
Result<platform::ExclusiveFileLock, HostError> acquire_data_folder_lock(const std::filesystem::path& provider_data);

// A started host and the lock it holds; the lock is released when this goes.
struct StartedHost {
  ProviderLock lock;
  std::unique_ptr<ProviderHost> host;
};

// Start-up steps up to the event relays (everything before the frame loop). The data folder's lock
// (inputs.data_folder_lock, or taken here) comes first, then the task database's. Its refusals are
// marked HostError::at_start. Once started, inputs.stop_census is given the census of the tasks a
// stop cuts off.
Result<StartedHost, HostError> start_host(const HostInputs& inputs);

// start_host, then the frame loop over `input_fd` and `output`.
Result<void, HostError> run_host(const HostInputs& inputs, int input_fd, FrameSink& output);

}  // namespace telvo::provider_host
