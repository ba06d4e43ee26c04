// What the process entry builds from its environment and hands to the host at start-up: the
// library database, the optional parts (material environment, warehouse, project command
// sources, environment settings, package backend) and the job-execution settings.
//
// Parts whose owners need what only the host has (the material environment's process runner
// and clock) or do not exist yet (the environment probe's detectors) are kept here as the plain
// settings they are built from. Built once on
// the main thread before any host thread starts; read-only afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bdl_store/warehouse_values.hpp"
#include "core/diagnostics.hpp"
#include "platform/environment.hpp"
#include "unity_bridge/job_run/job_editor_selection.hpp"

namespace telvo::bdl_store {
class BdlStore;
}
namespace telvo::platform {
class ExclusiveFileLock;
class KillOnCloseJob;
class RegistrySource;
}
namespace telvo::project_manager {
class PackageBackend;
}

namespace telvo::provider_host {

// The in-process VPM backend (project_manager/vpm/vpm_backend.hpp).
using project_manager::PackageBackend;

// What the host builds the material environment (unity_bridge/material_environment.hpp) from.
// Present only when TELVO_UNITY_EDITOR and TELVO_PROVIDER_DATA are absolute and the isolated
// VPM environment opens.
struct MaterialEnvironmentSettings {
  std::filesystem::path editor;
  std::filesystem::path provider_data;
  std::filesystem::path vpm_home;
  std::shared_ptr<PackageBackend> vpm_backend;  // opened on vpm_home
};

struct WarehouseSettings {
  std::filesystem::path root;  // absolute
  bdl_store::ArtifactMode default_mode = bdl_store::ArtifactMode::UseOriginalUnitypackage;
};

struct JobStoreFolders {
  std::filesystem::path recipes, plans, evidence, inspections, records;
};

struct JobExecutionSettings {
  std::filesystem::path bridge_editor;  // the explicit editor, or empty
  std::filesystem::path project_root;   // empty when TELVO_PROJECT_ROOT is unset
  JobStoreFolders folders;
  std::string production_editor_version = "unknown";
  unity_bridge::JobEditorSelection editor_selection;  // what the environment check of a job run holds
  // Without an explicit editor: the program and version of the editor detected at start-up, if any.
  std::filesystem::path detected_editor;
  std::string detected_editor_version;
};

struct ProjectCommandSources {
  std::vector<std::filesystem::path> vcc_settings_candidates;
  std::vector<std::filesystem::path> alcom_settings_candidates;
  std::vector<std::filesystem::path> editor_roots;
};

struct EnvironmentSettings {
  std::filesystem::path editors_root;
  std::vector<std::filesystem::path> vcc_settings_candidates;
  // The registry facts of the environment detection: TELVO_REGISTRY_FILE's, else the system's.
  std::shared_ptr<const platform::RegistrySource> registry;
  // The Steam client found on PATH at start-up (absolute entries only).
  std::optional<std::filesystem::path> steam_client_program;
  // Where the environment detection reads the user's folders and PATH from.
  platform::EnvLookup env = platform::system_environment();
  // The VPM library this build runs in process, as the environment snapshot reports it.
  std::string embedded_vpm_library;
  std::string embedded_vpm_version;
};


struct HostInputs {
  std::filesystem::path task_database;
  // TELVO_PROVIDER_DATA: one provider at a time owns it (empty: no data folder to own).
  std::filesystem::path provider_data;
  // Its lock when already taken, as the process entry does before opening any store there;
  // start_host takes it itself when none is given.
  std::shared_ptr<platform::ExclusiveFileLock> data_folder_lock;
  // What building these inputs made in the data folder (folders and files, in the order made), for
  // a refused start to remove again.
  std::vector<std::filesystem::path> made_at_start;
  std::shared_ptr<bdl_store::BdlStore> bdl_store;
  std::optional<MaterialEnvironmentSettings> material_environment;
  std::optional<WarehouseSettings> warehouse;
  std::optional<JobExecutionSettings> job_execution;
  std::optional<ProjectCommandSources> project_command_sources;
  std::optional<EnvironmentSettings> environment;
  std::shared_ptr<PackageBackend> package_backend;
  std::optional<std::filesystem::path> legacy_task_db;
  // The kill-on-close job every child process is started in.
  std::shared_ptr<platform::KillOnCloseJob> job;
  // Where the host and its stores report diagnostic lines (standard error in the process).
  core::DiagnosticSink diagnostics;
  // Given, once the host has started, what a stop line adds: the tasks the stop would cut off
  // (provider_host/host/census.hpp, tasks_cut_off_text). The process entry hands it to its stop
  // signals; none: not asked for.
  std::function<void(std::function<std::string()>)> stop_census;
};

}  // namespace telvo::provider_host
