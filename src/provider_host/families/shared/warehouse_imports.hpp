// The imports that the "library." and "warehouse." families share: the library imports of
// source folders, source paths and groups, and "warehouse.import", each submitted as a warehouse
// task and answered with the task's receipt. Frame loop thread; the group import reads file
// metadata synchronously before it answers.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/warehouse/warehouse_tasks.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "provider_host/routing/host_inputs.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::orchestrator {
class TaskRuntime;
}
namespace telvo::core {
class Clock;
}
namespace telvo::acquisition {
class VpmGenerationSubmitter;
struct WarehouseImportGeneration;
}

namespace telvo::provider_host {

struct MaterialExecutionHost;

// The params of "library.importFolders" (schema "0.1") and "library.importPaths" (schema "0.2"):
// at most 200 absolute source paths, no two the same path (check_import_source_paths), and autoGenerate
// (absent: none; null refused).
struct LibraryImportFolders {
  std::string schema_version;
  std::vector<std::filesystem::path> source_folders;  // collect_source_path_values
  std::optional<bool> auto_generate;
};
TELVO_JSON_DECLARE_RECORD(LibraryImportFolders);

struct LibraryImportPaths {
  std::string schema_version;
  std::vector<std::filesystem::path> source_paths;  // collect_source_path_values
  std::optional<bool> auto_generate;
};
TELVO_JSON_DECLARE_RECORD(LibraryImportPaths);

// The params of "library.importGroups" (schema "0.1"), as the family checks them; the groups and
// autoGenerate are read one by one by the import, whose refusals are the "migration" codes.
struct LibraryImportGroups {
  std::string schema_version;
  json::Value groups;
  std::optional<json::Value> auto_generate;  // none when absent
};
TELVO_JSON_DECLARE_RECORD(LibraryImportGroups);

// The library imports the "library." family answers after its own checks; the warehouse's
// "warehouse.import" goes through the same submission.
class WarehouseImports {
 public:
  explicit WarehouseImports(const RouteFacilities& facilities);

  RouteAnswer import_folders(const RouteCall& call, LibraryImportFolders params) const;
  RouteAnswer import_paths(const RouteCall& call, LibraryImportPaths params) const;
  RouteAnswer import_groups(const RouteCall& call, LibraryImportGroups params) const;
  // "warehouse.import": source folders and autoGenerate (null: none), no command id.
  RouteAnswer import_warehouse_folders(const RouteCall& call, std::vector<std::filesystem::path> folders,
                                       std::optional<bool> auto_generate) const;

 private:
  // None when not wanted; "unavailable" while VPM generation is not served (no editor).
  Result<std::optional<acquisition::WarehouseImportGeneration>, RouteError> generation(bool wanted) const;
  RouteAnswer import_library_sources(const RouteCall& call, std::vector<std::filesystem::path> sources,
                                     std::optional<bool> auto_generate, bool paths) const;

  std::filesystem::path root_;
  bdl_store::ArtifactMode default_mode_ = bdl_store::ArtifactMode::UseOriginalUnitypackage;
  std::shared_ptr<orchestrator::TaskRuntime> runtime_;
  std::shared_ptr<bdl_store::BdlStore> library_;
  std::shared_ptr<core::Clock> clock_;
  std::shared_ptr<acquisition::VpmGenerationSubmitter> vpm_submitter_;  // with a material environment
  bool generating_ = false;
};

// The receipt of a submitted warehouse task ({schemaVersion, operation, taskId, correlationId}),
// or the family's store failure.
RouteAnswer answer_submission(const RouteCall& call, std::string_view schema_version,
                              const acquisition::SubmitResult& submitted);

}  // namespace telvo::provider_host
