// Warehouse maintenance: the error of VPM generation and removal of originals with its mapping
// to AppErrorV1, and the removal of originals (warehouse.deleteOriginals): for one entry in
// generate_vpm mode, every generated VPM copy is proved against its recorded digest, then every
// original copy's file and record are deleted. The body runs on its task's worker thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "acquisition/warehouse_download_adopt.hpp"
#include "bdl_store/warehouse_types.hpp"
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

WarehouseTaskOutcome run_delete_originals_task(const DeleteOriginalsRequest& request,
                                               bdl_store::BdlStore& store,
                                               WarehouseTaskContext& task);

}  // namespace telvo::acquisition
