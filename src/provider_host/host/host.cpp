#include "core/hot_path.hpp"
#include "provider_host/host/host.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>

#include "acquisition/library_views/removal_planning.hpp"
#include "core/diagnostics.hpp"
#include "core/fatal.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/line_text.hpp"
#include "core/sqlite_file.hpp"
#include "core/time.hpp"
#include "core/utf16.hpp"
#include "orchestrator/documents/document_store.hpp"
#include "platform/environment.hpp"
#include "platform/process_info.hpp"
#include "provider_host/families/kelm_production/kelm_routes_state.hpp"
#include "provider_host/families/shared/library_download_runner.hpp"
#include "provider_host/families/shared/task_snapshot.hpp"
#include "provider_host/families/task/demo_task_driver.hpp"
#include "provider_host/host/frame_loop.hpp"
#include "provider_host/host/startup_refusals.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/routing/route_families.hpp"
#include "unity_bridge/staging_projects.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::SqliteTaskStore;
using orchestrator::TaskHead;
using orchestrator::TaskState;
using orchestrator::TaskUpdate;

bool is_interruptible_task_id(std::string_view id) { return id.starts_with("prod-") || is_demo_task_id(id); }

// The runtime tasks whose own recovery finishes them once it has looked at what became of their
// work: a removal by its inspection, a Kelm lane task by the state of its production line. Both
// recoveries come with the warehouse part. Every other runtime task worked only on a thread of the
// process that took it (an editor run, an install, a fetch, a copy): nothing resumes it after a
// restart.
constexpr std::array<std::string_view, 2> kInspectedCommandKinds = {acquisition::kRemoveFilesCommandKind,
                                                                    kKelmLaneCommandKind};

// The start-up active runtime tasks (told by the ids the runtime gives) whose work died with the
// earlier process. Tasks the front end drives (sync runs, download batches and transfers) have
// ids of other forms. A listing of command records that fails leaves every runtime task as it was.
// `inspected_later`: the parts that recover the inspected kinds are built (a warehouse is
// configured); without them nothing would ever close those tasks, so they are closed as the others.
std::set<std::string, std::less<>> process_bound_task_ids(ProviderHost& host, const std::vector<TaskHead>& tasks,
                                                          bool inspected_later) {
  std::set<std::string, std::less<>> ids;
  for (const TaskHead& task : tasks) {
    if (core::is_formatted_task_id(task.task_id) && host.startup_active_ids.count(task.task_id) != 0) {
      ids.insert(task.task_id);
    }
  }
  if (ids.empty() || !inspected_later) return ids;
  for (const std::string_view kind : kInspectedCommandKinds) {
    auto rows = host.store->list_command_idempotency_keys(kind);
    if (!rows.has_value()) return {};
    for (const orchestrator::IdempotencyKeyRow& row : *rows) ids.erase(row.task_id);
  }
  return ids;
}

core::AppErrorV1 interrupted_error(const std::string& correlation_id) {
  auto error = core::new_app_error(std::string(codes::task::kInterrupted), core::ErrorCategory::external_failure,
                                   "errors.task.interrupted", correlation_id);
  error.recoverable = true;
  return error;
}

// Closes the production and demonstration tasks and the process-bound runtime tasks an earlier
// process left active, all in one transaction, and brings `tasks` up to date. A completion that fails
// leaves its task as it was; start-up goes on.
void close_interrupted_tasks(ProviderHost& host, std::vector<TaskHead>& tasks, bool inspected_later) {
  const std::set<std::string, std::less<>> process_bound = process_bound_task_ids(host, tasks, inspected_later);
  std::vector<orchestrator::TaskChange> changes;
  std::vector<TaskHead*> closing;
  for (TaskHead& task : tasks) {
    const bool interrupted = is_interruptible_task_id(task.task_id) || process_bound.count(task.task_id) != 0;
    if (!interrupted || !orchestrator::is_active_state(task.state)) continue;
    if (host.startup_active_ids.count(task.task_id) == 0) continue;
    TaskUpdate::Completed completed;
    if (task.state == TaskState::queued || task.state == TaskState::preparing) {
      completed.state = TaskState::cancelled;
    } else {
      completed.state = TaskState::failed;
      completed.error = interrupted_error(task.correlation_id);
    }
    changes.push_back(orchestrator::TaskChange{task.task_id, task.revision, TaskUpdate(std::move(completed))});
    closing.push_back(&task);
  }
  if (changes.empty()) return;
  auto outcomes = host.store->commit_task_updates(host.clock->now_timestamp(), std::move(changes));
  for (std::size_t i = 0; i < closing.size(); ++i) {
    TaskHead& task = *closing[i];
    const bool closed = outcomes.has_value() && (*outcomes)[i].has_value() && *(*outcomes)[i];
    if (closed) {
      const orchestrator::TaskEvent& event = **(*outcomes)[i];
      task.state = event.state;
      task.revision = event.revision;
    } else {
      track_demo_task_left_open(*host.live_demo_tasks, task);
    }
  }
}

// Each service's runtime reads the open tasks as the interrupted ones were left closed (an index
// read of the active tasks; the finished ones are read when first asked for).
Result<std::shared_ptr<orchestrator::TaskRuntime>, HostError> open_runtime(ProviderHost& host) {
  auto runtime = orchestrator::open_task_runtime(host.store, host.clock, std::make_shared<core::SequentialTaskIdGenerator>());
  if (!runtime.has_value()) return unexpected(task_database_refusal(runtime.error(), host.store->path()));
  return std::move(runtime).value();
}

// The route families' facilities: the host's shared core, what the host holds and shares with
// the families, and the services of every configured part, added in the order of the family
// list. The host keeps what it works on itself: the runtimes' event relays, the material completions,
// the library download follow-ups and the Kelm read queries.
Result<void, HostError> build_services(ProviderHost& host, const HostInputs& inputs) {
  RouteFacilities facilities;
  facilities.store = host.store;
  facilities.library = inputs.bdl_store;
  facilities.clock = host.clock;
  facilities.instance_id = host.instance_id;
  facilities.runtime_events = host.runtime_events;
  facilities.diagnostics = host.diagnostics;
  facilities.parts.add<DownloadIntentRegistry>(host.intents);
  facilities.parts.add<LiveDemoTasks>(host.live_demo_tasks);
  facilities.parts.add<StartupTasks>(std::make_shared<StartupTasks>(StartupTasks{host.startup_active_ids}));
  RoutePartContext context{inputs, facilities, [&host] { return open_runtime(host); }};
  for (const RoutePart& part : route_parts()) {
    TELVO_TRY_VOID(part.add(context));
  }

  host.runtimes = facilities.runtimes;
  host.material = facilities.part<MaterialExecutionHost>();
  host.warehouse = facilities.part<WarehouseFacilities>();
  if (host.warehouse) {
    host.library_downloads = host.warehouse->library_downloads;
    host.acquisition_follow_ups = std::make_shared<LibraryDownloadRunner>(host.library_downloads);
  }
  host.kelm_routes = facilities.part<KelmProductionRoutes>();
  host.shutdown = ShutdownServices{host.store,          host.clock,   host.instance_id, host.runtimes.all(),
                                   host.material, host.live_demo_tasks};

  auto routes = RouteTable::build(route_families(), facilities);
  if (!routes.has_value()) return unexpected(HostError::routes(std::move(routes).error()));
  host.routes = std::make_shared<const RouteTable>(std::move(routes).value());
  if (host.routes->uses_read_workers()) {
    host.reads = std::make_shared<RouteReads>(
        host.routes, std::make_shared<AnswerSpool>(platform::temporary_folder(), host.diagnostics));
  }
  return {};
}

// Each runtime's events go into the host's queue on the thread that publishes them; with the
// acquisition follow-ups, a thread per runtime runs the steps they call for.
Result<void, HostError> relay_runtime_events(ProviderHost& host) {
  std::weak_ptr<AcquisitionFollowUps> follow_ups = host.acquisition_follow_ups;
  for (const auto& runtime : host.runtimes.all()) {
    std::optional<core::Sender<orchestrator::TaskEvent>> steps;
    if (host.acquisition_follow_ups) {
      auto [tx, rx] = core::make_channel<orchestrator::TaskEvent>();
      try {
        std::thread(run_acquisition_follow_ups, std::move(rx), host.runtime_events, follow_ups).detach();
      } catch (const std::system_error& error) {
        core::fatal(error.what());
      }
      steps = std::move(tx);
    }
    auto relayed = relay_task_events(*runtime, host.runtime_events, std::move(steps), host.diagnostics);
    if (!relayed.has_value()) return unexpected(HostError::store(relayed.error().code));
  }
  return {};
}

}  // namespace

std::vector<std::shared_ptr<orchestrator::TaskRuntime>> HostRuntimes::all() const {
  std::vector<std::shared_ptr<orchestrator::TaskRuntime>> out;
  for (const auto& runtime : {acquisition, project_commands, environment_tools, job_store}) {
    if (runtime) out.push_back(runtime);
  }
  return out;
}

std::vector<EventFrame> ProviderHost::take_queued_events() {
  std::vector<EventFrame> frames;
  if (material) {
    for (const auto& event : material->completed_events.take_all()) frames.push_back(task_event_frame(event));
  }
  for (const auto& event : runtime_events->take_all()) frames.push_back(task_event_frame(event));
  return frames;
}

void ProviderHost::set_event_waker(std::function<void()> wake) {
  if (material) material->completed_events.set_waker(wake);
  runtime_events->set_waker(std::move(wake));
}

TELVO_HOT std::vector<EventFrame> ProviderHost::take_pending_intents() { return intents->take_pending_intents(); }

TELVO_HOT Result<std::vector<EventFrame>, HostError> ProviderHost::advance_demo_tasks() {
  return advance_live_demo_tasks(*live_demo_tasks, *store, *clock);
}

Result<void, HostError> ProviderHost::checkpoint() {
  auto done = store->checkpoint_task_database();
  if (!done.has_value()) {
    return unexpected(task_database_serving_failure(done.error(), store->path(), ServingStep::Checkpoint));
  }
  return {};
}

void ProviderHost::input_ended() {
  const std::string cut_off = tasks_cut_off_text(shutdown);
  if (!cut_off.empty() && diagnostics) diagnostics(std::string(kInputClosedWhileTasksRan) + cut_off);
}

std::string make_provider_instance_id() {
  auto nanos = core::unix_nanos(std::chrono::system_clock::now());
  return "provider-" + std::to_string(platform::current_process_id()) + "-" + core::to_decimal(nanos);
}

namespace {

// The lock step after the checks: the folder, the database file and the lock file made when
// missing, what it makes noted in `made`; the files it made are removed again when it fails.
Result<ProviderLock, HostError> lock_task_database(const std::filesystem::path& task_database,
                                                   std::vector<std::filesystem::path>& made) {
  namespace fs = std::filesystem;
  const auto refused = [&made](HostError error) {
    remove_made(made, core::EntryType::File);
    return unexpected(std::move(error));
  };
  const auto folder = task_database.parent_path();
  if (!folder.empty()) {
    if (auto folders = core::ensure_directories_flushed(folder); !folders) {
      return refused(task_database_folder_refusal(folders.error(), task_database));
    }
  }
  const bool new_database = !anything_at(task_database);
  if (new_database) {
    for (const fs::path& file : core::sqlite_database_files(task_database)) {
      if (!anything_at(file)) made.push_back(file);
    }
  }
  // The lock follows the file, not its spelling: the database file itself is locked (every hard
  // or symbolic link reaches the same lock), and the lock file is named after the canonical path.
  auto database = platform::ExclusiveFileLock::acquire(task_database);
  if (!database.has_value()) return refused(task_database_lock_refusal(database.error(), task_database, task_database));
  const auto canonical = core::canonical_path(task_database);
  if (!canonical) return refused(task_database_folder_refusal(canonical.error(), task_database));
  fs::path lock_path = *canonical;
  lock_path += ".provider.lock";
  if (new_database && !anything_at(lock_path)) made.push_back(lock_path);
  // The lock file is ours, as the data folder's is: a link in its place is refused, not followed.
  auto lock_file = platform::ExclusiveFileLock::acquire(lock_path, platform::LockCreate::Yes, core::LinkPolicy::Refuse);
  if (!lock_file.has_value()) return refused(task_database_lock_refusal(lock_file.error(), lock_path, task_database));
  if (!new_database) made.clear();
  return ProviderLock{nullptr, std::move(lock_file).value(), std::move(database).value(), made};
}

}  // namespace

Result<ProviderLock, HostError> acquire_provider_lock(const std::filesystem::path& task_database) {
  namespace fs = std::filesystem;
  namespace texts = startup_texts;
  // A path that names no file ("/", "folder/") or names a folder or other non-file is refused
  // before anything is created beside it.
  const std::string named = core::path_shown(task_database);
  if (!task_database.has_filename()) return unexpected(HostError::io(core::fill_line(texts::kNamesNoFile, {named})));
  std::error_code error;
  const fs::file_status status = fs::status(task_database, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    return unexpected(HostError::io(core::fill_line(texts::kNotARegularFile, {named})));
  }
  std::vector<fs::path> made = missing_on_the_way(task_database.parent_path());
  auto locked = lock_task_database(task_database, made);
  if (!locked.has_value()) remove_made(made, core::EntryType::Directory);
  return locked;
}

Result<platform::ExclusiveFileLock, HostError> acquire_data_folder_lock(const std::filesystem::path& provider_data) {
  if (auto made = core::ensure_directories_flushed(provider_data); !made) {
    return unexpected(HostError::io(made.error().to_string(), made.error().os_code));
  }
  auto lock = platform::ExclusiveFileLock::acquire(provider_data / kDataFolderLockName, platform::LockCreate::Yes,
                                                   core::LinkPolicy::Refuse);
  if (!lock.has_value()) {
    if (lock.error().kind == platform::FileLockError::Kind::Busy) return unexpected(HostError::already_running());
    return unexpected(HostError::io(lock.error().os.to_string(), platform::io_error_of(lock.error().os).os_code));
  }
  return std::move(lock).value();
}

namespace {

// Start-up after the locks: the task database opened, imported into and read, the services built.
Result<void, HostError> start_on_task_database(ProviderHost& host, const HostInputs& inputs) {
  auto store = orchestrator::open_task_store(inputs.task_database);
  if (!store.has_value()) return unexpected(task_database_refusal(store.error(), inputs.task_database));
  host.store = std::move(store).value();
  host.diagnostics = inputs.diagnostics;
  host.store->set_diagnostics(inputs.diagnostics);
  if (inputs.legacy_task_db) {
    auto imported = host.store->import_legacy_task_database(*inputs.legacy_task_db);
    if (!imported.has_value()) {
      return unexpected(legacy_import_refusal(imported.error(), *inputs.legacy_task_db, inputs.task_database));
    }
  }
  host.instance_id = make_provider_instance_id();
  // The open tasks are read once for the start-up steps; the runtimes read them again once the
  // interrupted ones are closed.
  auto listed = host.store->list_open_task_heads();
  if (!listed.has_value()) return unexpected(task_database_refusal(listed.error(), inputs.task_database));
  orchestrator::OpenTaskHeads open = std::move(listed).value();
  std::vector<TaskHead>& tasks = open.heads;
  for (const TaskHead& task : tasks) {
    if (orchestrator::is_active_state(task.state)) host.startup_active_ids.insert(task.task_id);
  }
  auto marked = host.store->mark_foreign_leases_for_recovery(host.instance_id, host.clock->now_timestamp());
  if (!marked.has_value()) return unexpected(task_database_refusal(marked.error(), inputs.task_database));
  // The removal inspection and the Kelm production part are built exactly when a warehouse is.
  close_interrupted_tasks(host, tasks, inputs.warehouse.has_value());
  return build_services(host, inputs);
}

}  // namespace

namespace {

Result<StartedHost, HostError> start_host_on_locks(const HostInputs& inputs) {
  std::shared_ptr<platform::ExclusiveFileLock> data_folder = inputs.data_folder_lock;
  if (!data_folder && !inputs.provider_data.empty()) {
    TELVO_TRY(auto taken, acquire_data_folder_lock(inputs.provider_data));
    data_folder = std::make_shared<platform::ExclusiveFileLock>(std::move(taken));
  }
  TELVO_TRY(auto lock, acquire_provider_lock(inputs.task_database));
  lock.data_folder = std::move(data_folder);
  if (inputs.job_execution) {
    // With the locks held no writer is at work: a temporary file there is a crashed write's.
    const JobStoreFolders& folders = inputs.job_execution->folders;
    const std::filesystem::path stores[] = {folders.recipes, folders.plans, folders.evidence, folders.inspections,
                                            folders.records};
    orchestrator::sweep_temporary_documents(stores, inputs.diagnostics);
  }
  if (lock.data_folder && inputs.material_environment) {
    // With the data folder's lock held no intake is at work either: a staging project left in it
    // is a stopped one's.
    const std::filesystem::path temp = inputs.material_environment->provider_data / "temp";
    if (auto cleared = unity_bridge::clear_staging_leftovers(temp); !cleared) {
      core::report(inputs.diagnostics,
                   "staging projects of stopped intakes could not be cleared: " + cleared.error().to_string());
    }
  }
  auto host = std::make_unique<ProviderHost>();
  if (auto started = start_on_task_database(*host, inputs); !started.has_value()) {
    // A refused start leaves nothing of a task database it made: an empty file and its lock file
    // would be taken for a store at the next start.
    host.reset();
    const std::vector<std::filesystem::path> made = lock.made;
    remove_made(made, core::EntryType::File);
    { const ProviderLock released = std::move(lock); }
    remove_made(made, core::EntryType::Directory);
    return unexpected(std::move(started).error());
  }
  TELVO_TRY_VOID(relay_runtime_events(*host));
  if (inputs.stop_census) {
    // Held weakly: the census must not keep the runtimes and their stores open once the host is gone.
    std::vector<std::weak_ptr<orchestrator::TaskRuntime>> runtimes(host->shutdown.runtimes.begin(),
                                                                   host->shutdown.runtimes.end());
    std::weak_ptr<MaterialExecutionHost> material = host->shutdown.material;
    std::weak_ptr<LiveDemoTasks> demo_tasks = host->shutdown.demo_tasks;
    inputs.stop_census([runtimes = std::move(runtimes), material = std::move(material),
                        demo_tasks = std::move(demo_tasks)] {
      ShutdownServices services;
      for (const auto& runtime : runtimes) {
        if (auto held = runtime.lock()) services.runtimes.push_back(std::move(held));
      }
      services.material = material.lock();
      services.demo_tasks = demo_tasks.lock();
      return tasks_cut_off_text(services);
    });
  }
  return StartedHost{std::move(lock), std::move(host)};
}

}  // namespace

Result<StartedHost, HostError> start_host(const HostInputs& inputs) {
  auto started = start_host_on_locks(inputs);
  if (!started.has_value()) started.error().at_start = true;
  return started;
}

Result<void, HostError> run_host(const HostInputs& inputs, int input_fd, FrameSink& output) {
  TELVO_TRY(StartedHost started, start_host(inputs));
  return serve_frames(*started.host, input_fd, output);
}

}  // namespace telvo::provider_host
