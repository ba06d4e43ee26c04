#include "provider_host/host/host.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "acquisition/library_downloads/library_download_batches.hpp"
#include "acquisition/booth_pages/dependency_queries.hpp"
#include "acquisition/library_downloads/library_download_service.hpp"
#include "acquisition/recipe_drafts/recipe_drafts.hpp"
#include "acquisition/library_views/removal_overlap.hpp"
#include "acquisition/library_views/source_reconciliation.hpp"
#include "acquisition/recipe_drafts/stored_recipe_sources.hpp"
#include "acquisition/warehouse/leftover_recovery.hpp"
#include "acquisition/warehouse/warehouse_tasks.hpp"
#include "platform/free_space.hpp"
#include "platform/process_info.hpp"
#include "platform/process_runner.hpp"
#include "project_manager/network/network_probe.hpp"
#include "provider_host/families/shared/library_download_runner.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/families/play.hpp"
#include "provider_host/families/release/release_handoff.hpp"
#include "provider_host/families/shared/environment_services.hpp"
#include "provider_host/routing/error_codes.hpp"
#include "provider_host/families/kelm_production/kelm_production_router.hpp"
#include "orchestrator/kelm_fits/saved_fits.hpp"
#include "kelm/unity_adapter/adapter_factory.hpp"
#include "provider_host/families/kelm_production/check_methods.hpp"
#include "provider_host/families/kelm_production/recipe_methods.hpp"
#include "provider_host/families/kelm_production/release_methods.hpp"
#include "provider_host/families/kelm_production/scene_methods.hpp"
#include "provider_host/families/kelm_production/kelm_production_queries.hpp"
#include "provider_host/families/kelm_production/kelm_routes_state.hpp"
#include "provider_host/families/shared/material_vpm_stager.hpp"
#include "provider_host/routing/route_services.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_recipe/recipe_engine_services.hpp"
#include "provider_host/routing/route_families.hpp"
#include "unity_bridge/editor_package.hpp"
#include "unity_bridge/material_execution.hpp"
#include "core/diagnostics.hpp"
#include "core/fatal.hpp"
#include "orchestrator/documents/document_store.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::SqliteTaskStore;
using orchestrator::StoredTask;
using orchestrator::TaskHead;
using orchestrator::TaskState;
using orchestrator::TaskUpdate;

bool is_demo_task_id(std::string_view id) { return id.starts_with("demo-"); }
bool is_interruptible_task_id(std::string_view id) { return id.starts_with("prod-") || is_demo_task_id(id); }

core::AppErrorV1 interrupted_error(const std::string& correlation_id) {
  auto error = core::new_app_error(std::string(codes::task::kInterrupted), core::ErrorCategory::external_failure,
                                   "errors.task.interrupted", correlation_id);
  error.recoverable = true;
  return error;
}

// A demonstration task's next step: queued to preparing, preparing to running, running to
// cancelled once cancellation is requested; none while it waits.
std::optional<TaskUpdate> next_demo_step(const LiveDemoTask& task) {
  if (!demo_task_has_next_step(task)) return std::nullopt;
  if (task.state == TaskState::queued) {
    return TaskUpdate(TaskUpdate::StateChanged{json::Value(json::Object()), TaskState::preparing});
  }
  if (task.state == TaskState::preparing) {
    return TaskUpdate(TaskUpdate::StateChanged{json::Value(json::Object()), TaskState::running});
  }
  return TaskUpdate(TaskUpdate::Completed{std::nullopt, std::nullopt, TaskState::cancelled});
}

// The store found the row other than the driver remembers it.
bool row_moved(const orchestrator::TaskStoreError& error) {
  return error.is<orchestrator::TaskStoreError::RevisionConflict>() ||
         error.is<orchestrator::TaskStoreError::UnknownTask>() ||
         error.is<orchestrator::TaskStoreError::TerminalTask>();
}

// Closes the production and demonstration tasks an earlier process left active, all in one
// transaction, and brings `tasks` up to date. A completion that fails leaves its task as it was;
// start-up goes on.
void close_interrupted_tasks(ProviderHost& host, std::vector<TaskHead>& tasks) {
  std::vector<orchestrator::TaskChange> changes;
  std::vector<TaskHead*> closing;
  for (TaskHead& task : tasks) {
    if (!is_interruptible_task_id(task.task_id) || !orchestrator::is_active_state(task.state)) continue;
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
    } else if (is_demo_task_id(task.task_id)) {
      host.live_demo_tasks->track(task.created_at, task.task_id,
                                       LiveDemoTask{task.correlation_id, task.state, task.revision, task.cancel_requested});
    }
  }
}

// The folder that holds the warehouse root (the root itself when it has no parent): the draft
// store and the Kelm production store live beside the warehouse.
std::filesystem::path acquisition_base_folder(std::filesystem::path warehouse_root) {
  if (!warehouse_root.has_filename() && warehouse_root.has_relative_path()) warehouse_root = warehouse_root.parent_path();
  return warehouse_root.has_relative_path() ? warehouse_root.parent_path() : warehouse_root;
}

// What removals check for references: the recipe selection drafts, the job stores' recipes (with
// job execution settings) and the Kelm production store's recipes.
acquisition::RemovalReferenceSources removal_reference_sources(const HostInputs& inputs,
                                                               std::shared_ptr<acquisition::RecipeDraftStore> drafts,
                                                               const std::shared_ptr<core::Clock>& clock) {
  auto documents = [&clock](std::filesystem::path folder) -> std::shared_ptr<acquisition::RecipeDocumentSource> {
    return std::make_shared<acquisition::StoredRecipeDocumentSource>(orchestrator::RecipeDocumentStore{
        std::move(folder), [clock] { return clock->now_timestamp(); }});
  };
  acquisition::RemovalReferenceSources sources;
  sources.drafts = std::move(drafts);
  if (inputs.job_execution && !inputs.job_execution->folders.recipes.empty()) {
    sources.job_store_recipes = documents(inputs.job_execution->folders.recipes);
  }
  sources.kelm_recipes = documents(acquisition_base_folder(inputs.warehouse->root) / "kelm-production" / "recipes-v04");
  return sources;
}

Result<std::shared_ptr<orchestrator::TaskRuntime>, HostError> open_runtime(
    ProviderHost& host, const orchestrator::OpenTaskHeads& tasks) {
  auto runtime = orchestrator::open_task_runtime_from_open(
      tasks, host.store, host.clock, std::make_shared<core::SequentialTaskIdGenerator>());
  if (!runtime.has_value()) return unexpected(HostError::store(runtime.error().to_string()));
  return std::move(runtime).value();
}

// What the route families are handed: the host's shared parts and the configured ones.
RouteFacilities route_facilities(const ProviderHost& host, const HostInputs& inputs,
                                 std::shared_ptr<ProjectService> project) {
  RouteFacilities facilities;
  facilities.store = host.store;
  facilities.library = inputs.bdl_store;
  facilities.clock = host.clock;
  facilities.instance_id = host.instance_id;
  facilities.runtime_events = host.runtime_events;
  facilities.diagnostics = host.diagnostics;
  facilities.runtimes = host.runtimes;
  facilities.intents = host.intents;
  facilities.live_demo_tasks = host.live_demo_tasks;
  facilities.startup_active_ids = host.startup_active_ids;
  facilities.material = host.material;
  facilities.warehouse = host.warehouse;
  facilities.project = std::move(project);
  facilities.package_backend = inputs.package_backend;
  facilities.job_execution = inputs.job_execution && inputs.job_execution->configured();
  if (host.kelm_routes) {
    facilities.kelm_production = std::make_shared<const KelmProductionRouteServices>(KelmProductionRouteServices{host.kelm_routes});
  }
  if (inputs.job_execution) {
    facilities.job_stores = inputs.job_execution->folders;
    auto runs = std::make_shared<JobRunContext>();
    runs->bridge_runner = std::make_shared<unity_bridge::UnityBridgeRunner>(
        inputs.job_execution->bridge_editor, std::make_shared<platform::SystemProcessRunner>(inputs.job));
    runs->project_root = inputs.job_execution->project_root;
    runs->editor_version = inputs.job_execution->production_editor_version;
    runs->editor_selection = inputs.job_execution->editor_selection;
    facilities.job_runs = std::move(runs);
  }
  if (host.runtimes.job_store) {
    auto release = std::make_shared<ReleaseHandoffServices>();
    release->records = inputs.job_execution->folders.records;
    release->project_root = inputs.job_execution->project_root;
    release->editors = ReleaseEditorSelection{inputs.job_execution->bridge_editor, inputs.job_execution->detected_editor,
                                              inputs.job_execution->detected_editor_version};
    release->runtime = host.runtimes.job_store;
    release->launcher = std::make_shared<EditorSessionHandoffLauncher>(unity_bridge::new_editor_session_state());
    release->clock = host.clock;
    facilities.release_handoff = std::move(release);
  }
  if (inputs.environment) {
    facilities.network_probe = std::make_shared<project_manager::network::SystemNetworkProbe>(
        project_manager::network::default_service_endpoints(), project_manager::network::http_probe_transport_factory());
    facilities.play_sessions = build_play_session_control(*inputs.environment, host.clock);
    EnvironmentToolsService environment = build_environment_tools_service(
        *inputs.environment, host.runtimes.environment_tools, host.clock, inputs.job, host.diagnostics);
    facilities.environment_reader = std::move(environment.reader);
    facilities.tools = std::move(environment.tools);
    facilities.inspect_manager_apps = std::move(environment.inspect_manager_apps);
    facilities.deployment = std::move(environment.deployment);
  }
  if (host.warehouse) {
    facilities.terms = build_terms_service(inputs.bdl_store, host.runtimes.acquisition, host.clock, host.diagnostics);
  }
  return facilities;
}

Result<void, HostError> build_services(ProviderHost& host, const HostInputs& inputs,
                                       const orchestrator::OpenTaskHeads& tasks) {
  if (inputs.material_environment) {
    const auto& settings = *inputs.material_environment;
    host.material = std::make_shared<MaterialExecutionHost>(unity_bridge::build_material_environment(
        settings.editor, settings.provider_data, settings.vpm_backend,
        std::make_shared<platform::SystemProcessRunner>(inputs.job), host.clock));
    host.material->execute_plan = [](const auto& environment, const auto& request, const auto& source,
                                     const auto& project, const auto& artifacts, const auto& cancel) {
      return unity_bridge::execute_material_plan(environment, request, source, project, artifacts, cancel,
                                                 unity_bridge::bridge_package_base_files());
    };
  }
  if (inputs.warehouse) {
    // What a killed delivery or expansion left beside the items, before any task writes there.
    const auto leftovers = acquisition::recover_interrupted_replacements(*inputs.bdl_store, inputs.warehouse->root);
    if (leftovers != acquisition::LeftoverRecoveryReport{}) {
      core::report(host.diagnostics, "TELVO provider: interrupted warehouse replacements: " +
                                         std::to_string(leftovers.removed) + " leftovers removed, " +
                                         std::to_string(leftovers.restored) + " restored, " +
                                         std::to_string(leftovers.kept) + " kept for inspection");
    }
    TELVO_TRY(host.runtimes.acquisition, open_runtime(host, tasks));
    // The Kelm production service beside the warehouse, its Unity lane on the acquisition runtime,
    // and the one Unity adapter, which shares its store folder.
    orchestrator::KelmEngineSeams seams;
    seams.recipes = std::make_shared<orchestrator::SavedRecipeEngineServices>();
    seams.fits = std::make_shared<orchestrator::SavedFitServices>();
    const std::filesystem::path kelm_store = acquisition_base_folder(inputs.warehouse->root) / "kelm-production";
    kelm::KelmAdapterStartup adapter;
    adapter.warehouse_root = inputs.warehouse->root;
    adapter.store_dir = kelm_store;
    if (inputs.project_command_sources) adapter.editor_roots = inputs.project_command_sources->editor_roots;
    adapter.library = inputs.bdl_store;
    adapter.clock = host.clock;
    adapter.process_runner = std::make_shared<platform::SystemProcessRunner>(inputs.job);
    auto kelm = std::make_shared<orchestrator::KelmProductionService>(
        kelm_store, kelm::make_system_kelm_adapter(std::move(adapter)), host.clock, std::move(seams));
    host.kelm_routes = apply_stored_unity_lane_capacity(std::move(kelm), host.runtimes.acquisition);
    host.kelm_routes->later_for_setup().checks = make_kelm_check_operations();
    host.kelm_routes->later_for_setup().recipes = make_kelm_recipe_operations();
    host.kelm_routes->later_for_setup().scene = make_kelm_scene_operations();
    host.kelm_routes->later_for_setup().release = make_kelm_release_operations();
    host.kelm_reads = std::make_shared<KelmProductionReads>(host.kelm_routes);
    // A line's task of an earlier process has no worker here; it ends as its line shows it.
    close_interrupted_line_tasks(*host.kelm_routes);
    acquisition::LibraryDownloadServiceInputs library;
    library.tasks = host.store;
    library.library = inputs.bdl_store;
    library.runtime = host.runtimes.acquisition;
    library.clock = host.clock;
    library.library_root = inputs.warehouse->root;
    library.hooks.removal_plan_touches_batch = [store = inputs.bdl_store](
                                                   std::string_view plan, const std::vector<std::string>& copy_ids,
                                                   std::string_view product_id) {
      return acquisition::check_download_removal_overlap(plan, copy_ids, product_id, *store);
    };
    // One copy-writes lock for downloads and maintenance; the maintenance locks also hold the
    // proof map that the reconcile tasks fill and the library views read.
    library.copy_writes = std::make_shared<acquisition::CopyWritesLock>();
    auto locks = std::make_shared<acquisition::LibraryMaintenanceLocks>(library.copy_writes);
    // The proofs of earlier reconciliations are read when first needed, not at start.
    locks->proof_loader = [store = host.store]() -> Result<acquisition::ProofMap, std::string> {
      auto proofs = acquisition::load_reconcile_proofs(*store);
      if (!proofs.has_value()) return unexpected(proofs.error().to_string());
      return std::move(proofs).value();
    };
    library.hooks.make_reconcile_task_body = [locks, root = inputs.warehouse->root, store = inputs.bdl_store](
                                                 std::vector<bdl_store::LibraryCopyRow> copies, std::string key) {
      acquisition::ReconcileTaskInput input;
      input.copies = std::move(copies);
      input.reconcile_key = std::move(key);
      input.managed_root = root;
      input.library = store;
      input.locks = locks.get();
      // The body keeps the locks it points at alive.
      return orchestrator::TaskBody(
          [locks, body = acquisition::reconcile_sources_task_body(std::move(input))](
              const orchestrator::TaskHandle& handle) { return body(handle); });
    };
    auto opened = acquisition::open_library_download_service(std::move(library));
    if (!opened.has_value()) return unexpected(HostError::store(opened.error()));
    host.library_downloads = std::move(opened).value();
    host.acquisition_follow_ups = std::make_shared<LibraryDownloadRunner>(host.library_downloads);

    auto warehouse = std::make_shared<WarehouseFacilities>();
    warehouse->settings = *inputs.warehouse;
    warehouse->library_downloads = host.library_downloads;
    auto context = std::make_shared<acquisition::LibraryMaintenanceContext>();
    context->warehouse_root = inputs.warehouse->root;
    context->task_store = host.store;
    context->task_runtime = host.runtimes.acquisition;
    context->library = inputs.bdl_store;
    context->locks = locks.get();
    warehouse->recipe_drafts = acquisition::new_recipe_draft_store(
        acquisition_base_folder(inputs.warehouse->root) / "recipe-selection-drafts", host.clock);
    context->references = removal_reference_sources(inputs, warehouse->recipe_drafts, host.clock);
    context->downloads_touch_removal = [downloads = std::weak_ptr(host.library_downloads)](
                                           std::span<const std::string> copy_ids,
                                           std::span<const std::string> product_ids)
        -> Result<acquisition::DownloadBusy, std::string> {
      auto service = downloads.lock();
      if (!service) return acquisition::DownloadBusy::not_busy;
      TELVO_TRY(const bool holds, acquisition::download_batch_holds_files(
                                      *service, std::vector<std::string>(copy_ids.begin(), copy_ids.end()),
                                      std::vector<std::string>(product_ids.begin(), product_ids.end())));
      return holds ? acquisition::DownloadBusy::busy : acquisition::DownloadBusy::not_busy;
    };
    warehouse->maintenance_locks = std::move(locks);
    warehouse->maintenance = std::move(context);
    if (host.material) {
      warehouse->vpm_stager = std::make_shared<MaterialVpmStager>(host.material->environment);
      warehouse->vpm_submitter = std::make_shared<acquisition::RuntimeVpmGenerationSubmitter>(
          host.runtimes.acquisition, inputs.bdl_store, host.clock, warehouse->vpm_stager);
    }
    warehouse->dependencies = std::make_shared<acquisition::DependencyQueriesExecutor>(
        inputs.bdl_store, acquisition::default_booth_settings());
    host.warehouse = std::move(warehouse);
  }
  if (inputs.project_command_sources) {
    TELVO_TRY(host.runtimes.project_commands, open_runtime(host, tasks));
  }
  if (inputs.environment) {
    TELVO_TRY(host.runtimes.environment_tools, open_runtime(host, tasks));
  }
  if (inputs.job_execution && !inputs.job_execution->project_root.empty()) {
    TELVO_TRY(host.runtimes.job_store, open_runtime(host, tasks));
  }

  std::shared_ptr<ProjectService> project;
  if (inputs.project_command_sources) {
    project = std::make_shared<ProjectService>();
    project->vcc_settings_candidates = inputs.project_command_sources->vcc_settings_candidates;
    project->alcom_settings_candidates = inputs.project_command_sources->alcom_settings_candidates;
    project->editor_roots = inputs.project_command_sources->editor_roots;
    project->runtime = host.runtimes.project_commands;
    project->clock = host.clock;
    project->free_space = std::make_shared<platform::StatvfsFreeSpace>();
  }

  host.shutdown = ShutdownServices{host.store, host.clock, host.instance_id, host.runtimes.all(), host.material};

  auto routes = RouteTable::build(route_families(), route_facilities(host, inputs, std::move(project)));
  if (!routes.has_value()) return unexpected(HostError::routes(std::move(routes).error()));
  host.routes = std::move(routes).value();
  return {};
}

Result<void, HostError> start_event_pumps(ProviderHost& host) {
  std::weak_ptr<AcquisitionFollowUps> follow_ups = host.acquisition_follow_ups;
  for (const auto& runtime : host.runtimes.all()) {
    auto subscription = runtime->subscribe_task_events();
    if (!subscription.has_value()) return unexpected(HostError::store(subscription.error().code));
    try {
      std::thread(pump_task_events, std::move(subscription).value(), host.runtime_events, follow_ups,
                  host.diagnostics)
          .detach();
    } catch (const std::system_error& error) {
      core::fatal(error.what());
    }
  }
  return {};
}

}  // namespace

DispatchOutcome KelmProductionReads::handle_read_query(const std::string& method, const json::Value& payload,
                                                         const std::string& request_id,
                                                         const std::string& correlation_id) {
  return DispatchOutcome::response(
      handle_kelm_production_request(routes_.get(), request_id, correlation_id, method, payload));
}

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

std::vector<EventFrame> ProviderHost::take_pending_intents() { return intents->take_pending_intents(); }

Result<std::vector<EventFrame>, HostError> ProviderHost::advance_demo_tasks() {
  std::vector<EventFrame> frames;
  LiveDemoTasks& demos = *live_demo_tasks;
  for (LiveDemoTasks::iterator it : demos.due()) {
    const std::string& task_id = it->first.second;
    LiveDemoTask& task = it->second;
    std::optional<TaskUpdate> update = next_demo_step(task);
    const orchestrator::KnownTaskRow known{task.correlation_id, task.state, task.cancel_requested};
    auto event = store->commit_task_update(task_id, task.revision, clock->now_timestamp(), std::move(*update), &known);
    if (!event.has_value() && row_moved(event.error())) {
      // The row is not as remembered: read it back and take the step from what is stored.
      auto loaded = store->load_task(task_id);
      if (!loaded.has_value()) return unexpected(HostError::store(loaded.error().to_string()));
      if (!*loaded) {
        task.state = TaskState::cancelled;  // gone: no longer tracked
        demos.settle(it);
        continue;
      }
      const StoredTask& stored = **loaded;
      task = LiveDemoTask{stored.correlation_id, stored.state, stored.revision, stored.cancel_requested};
      if (!demo_task_has_next_step(task)) {
        demos.settle(it);
        continue;
      }
      event = store->commit_task_update(task_id, task.revision, clock->now_timestamp(), *next_demo_step(task));
    }
    if (!event.has_value()) return unexpected(HostError::store(event.error().to_string()));
    if (*event) {
      task.state = (*event)->state;
      task.revision = (*event)->revision;
      frames.push_back(task_event_frame(**event));
    }
    demos.settle(it);
  }
  return frames;
}

Result<DispatchOutcome, HostError> ProviderHost::dispatch(const InboundFrame& frame) {
  return dispatch_frame(*this, frame);
}

Result<DispatchOutcome, HostError> ProviderHost::dispatch_handed_over(InboundFrame&& frame) {
  return dispatch_frame(*this, std::move(frame));
}

Result<DispatchOutcome, HostError> ProviderHost::dispatch_with_params_text(InboundFrame&& frame,
                                                                         std::string params_text) {
  return dispatch_frame(*this, std::move(frame), params_text);
}

Result<void, HostError> ProviderHost::checkpoint() {
  auto done = store->checkpoint_task_database();
  if (!done.has_value()) return unexpected(HostError::store(done.error().to_string()));
  return {};
}

std::string make_provider_instance_id() {
  auto nanos = core::unix_nanos(std::chrono::system_clock::now());
  return "provider-" + std::to_string(platform::current_process_id()) + "-" + core::to_decimal(nanos);
}

namespace {

Unexpected<HostError> lock_failure(const platform::FileLockError& error) {
  if (error.kind == platform::FileLockError::Kind::Busy) return unexpected(HostError::already_running());
  return unexpected(HostError::io(error.os.to_string()));
}

}  // namespace

Result<ProviderLock, HostError> acquire_provider_lock(const std::filesystem::path& task_database) {
  namespace fs = std::filesystem;
  // A path that names no file ("/", "folder/") or names a folder or other non-file is refused
  // before anything is created beside it.
  if (!task_database.has_filename()) {
    return unexpected(HostError::io(task_database.string() + " names no file"));
  }
  std::error_code error;
  const fs::file_status status = fs::status(task_database, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    return unexpected(HostError::io(task_database.string() + " is not a regular file"));
  }
  const auto folder = task_database.parent_path();
  error.clear();
  if (!folder.empty()) fs::create_directories(folder, error);
  if (error) return unexpected(HostError::io(error.message() + " (os error " + std::to_string(error.value()) + ")"));
  // The lock follows the file, not its spelling: the database file itself is locked (every hard
  // or symbolic link reaches the same lock), and the lock file is named after the canonical path.
  auto database = platform::ExclusiveFileLock::acquire(task_database);
  if (!database.has_value()) return lock_failure(database.error());
  const fs::path canonical = fs::canonical(task_database, error);
  if (error) return unexpected(HostError::io(error.message() + " (os error " + std::to_string(error.value()) + ")"));
  fs::path lock_path = canonical;
  lock_path += ".provider.lock";
  auto lock_file = platform::ExclusiveFileLock::acquire(lock_path);
  if (!lock_file.has_value()) return lock_failure(lock_file.error());
  return ProviderLock{std::nullopt, std::move(lock_file).value(), std::move(database).value()};
}

Result<platform::ExclusiveFileLock, HostError> acquire_data_folder_lock(const std::filesystem::path& provider_data) {
  std::error_code error;
  std::filesystem::create_directories(provider_data, error);
  if (error) return unexpected(HostError::io(error.message() + " (os error " + std::to_string(error.value()) + ")"));
  auto lock = platform::ExclusiveFileLock::acquire(provider_data / "provider.lock");
  if (!lock.has_value()) return lock_failure(lock.error());
  return std::move(lock).value();
}

Result<StartedHost, HostError> start_host(const HostInputs& inputs) {
  TELVO_TRY(auto lock, acquire_provider_lock(inputs.task_database));
  if (!inputs.provider_data.empty()) {
    TELVO_TRY(lock.data_folder, acquire_data_folder_lock(inputs.provider_data));
  }
  if (inputs.job_execution) {
    // With the locks held no writer is at work: a temporary file there is a crashed write's.
    const JobStoreFolders& folders = inputs.job_execution->folders;
    const std::filesystem::path stores[] = {folders.recipes, folders.plans, folders.evidence, folders.inspections,
                                            folders.records};
    orchestrator::sweep_temporary_documents(stores, inputs.diagnostics);
  }
  auto host = std::make_unique<ProviderHost>();
  auto store = orchestrator::open_task_store(inputs.task_database);
  if (!store.has_value()) return unexpected(HostError::store(store.error().to_string()));
  host->store = std::move(store).value();
  host->diagnostics = inputs.diagnostics;
  host->store->set_diagnostics(inputs.diagnostics);
  if (inputs.legacy_task_db) {
    auto imported = host->store->import_legacy_task_database(*inputs.legacy_task_db);
    if (!imported.has_value()) return unexpected(HostError::store(imported.error().to_string()));
  }
  host->instance_id = make_provider_instance_id();
  // The open tasks are read once; every runtime and start-up step works from these rows (the
  // finished ones are read when first asked for).
  auto listed = host->store->list_open_task_heads();
  if (!listed.has_value()) return unexpected(HostError::store(listed.error().to_string()));
  orchestrator::OpenTaskHeads open = std::move(listed).value();
  std::vector<TaskHead>& tasks = open.heads;
  for (const TaskHead& task : tasks) {
    if (orchestrator::is_active_state(task.state)) host->startup_active_ids.insert(task.task_id);
  }
  auto marked = host->store->mark_foreign_leases_for_recovery(host->instance_id, host->clock->now_timestamp());
  if (!marked.has_value()) return unexpected(HostError::store(marked.error().to_string()));
  close_interrupted_tasks(*host, tasks);
  TELVO_TRY_VOID(build_services(*host, inputs, open));
  TELVO_TRY_VOID(start_event_pumps(*host));
  return StartedHost{std::move(lock), std::move(host)};
}

Result<void, HostError> run_host(const HostInputs& inputs, int input_fd, FrameSink& output) {
  TELVO_TRY(StartedHost started, start_host(inputs));
  return serve_frames(*started.host, input_fd, output);
}

}  // namespace telvo::provider_host
