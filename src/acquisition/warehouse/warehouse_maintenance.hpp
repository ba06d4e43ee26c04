// Warehouse maintenance: the error of VPM generation and removal of originals with its mapping
// to AppErrorV1, and the removal of originals (warehouse.deleteOriginals): for one entry in
// generate_vpm mode, every generated VPM copy is proved against its recorded digest, then every
// original copy's file and record are deleted. The body runs on its task's worker thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <filesystem>

#include "acquisition/warehouse/vpm_generation.hpp"
#include "acquisition/warehouse/warehouse_download_adopt.hpp"
#include "bdl_store/warehouse_values.hpp"
#include "core/app_error.hpp"

namespace telvo::acquisition {

enum class WarehouseMaintenanceErrc {
  Store,
  Io,
  EntryNotFound,
  InvalidState,
  GeneratedArtifactMissing,
  NoOriginalMaterial,
  AlreadyGenerated,
  GenerationFailed,
};

struct WarehouseMaintenanceError {
  WarehouseMaintenanceErrc kind = WarehouseMaintenanceErrc::Io;
  std::string warehouse_item_id;
  std::string text;  // store or I/O text; the reason; GenerationFailed's reason
  std::string code;  // GenerationFailed only
  bdl_store::ArtifactMode effective_mode = bdl_store::ArtifactMode::UseOriginalUnitypackage;
  bool store_busy = false;  // Store: another connection held the library database
};

core::AppErrorV1 map_maintenance_error(const WarehouseMaintenanceError& error,
                                       std::string correlation_id);

struct DeleteOriginalsRequest {
  std::string correlation_id;
  std::string warehouse_item_id;
  bdl_store::ArtifactMode default_artifact_mode = bdl_store::ArtifactMode::UseOriginalUnitypackage;
};

struct DeleteOriginalsResult {
  std::string correlation_id;
  std::string warehouse_item_id;
  std::uint64_t deleted_count = 0;
  std::vector<std::string> deleted_relative_paths;
  std::optional<std::string> kept_generated_sha256;
};
TELVO_JSON_DECLARE_RECORD(DeleteOriginalsResult);

// One original handed to the staging operation.
struct StagingSourceFile {
  std::string path;
  std::string expected_sha256;
};

struct StagedVpmPackage {
  std::string package_id;
  std::filesystem::path archive_path;
  std::string published_sha256;
};

struct StagingFailure {
  std::string code;
  bool cancelled = false;
};

// The staging operation of the editor bridge (stage_and_publish_vpm): builds and publishes a VPM
// package from the sources in the staging directory. The host implements it; tests use a fake.
class VpmStager {
 public:
  virtual ~VpmStager() = default;
  virtual Result<StagedVpmPackage, StagingFailure> stage_and_publish_vpm(
      const std::vector<StagingSourceFile>& sources, const std::string& display_name,
      const std::filesystem::path& item_folder, const std::filesystem::path& staging_directory,
      const std::string& correlation_id) = 0;
};

WarehouseMaintenanceError map_staging_failure(const StagingFailure& failure);

struct GenerateVpmResult {
  std::string correlation_id;
  std::string warehouse_item_id;
  std::string package_id;
  std::string archive_relative_path;
  std::string archive_sha256;
  std::optional<std::string> import_correlation_id;  // left out when absent
};
TELVO_JSON_DECLARE_RECORD(GenerateVpmResult);

// The generation of one item's VPM package. `request.import_correlation_id` empty means none.
// The staging directory is made exclusively in a private (0700) folder beside the download
// staging directory and removed when the body ends.
WarehouseTaskOutcome run_generate_vpm_task(const GenerateVpmRequest& request,
                                           bdl_store::BdlStore& store, const core::Clock& clock,
                                           VpmStager& stager, WarehouseTaskContext& task);

WarehouseTaskOutcome run_delete_originals_task(const DeleteOriginalsRequest& request,
                                               bdl_store::BdlStore& store,
                                               WarehouseTaskContext& task);

}  // namespace telvo::acquisition
