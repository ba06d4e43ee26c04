// The "telvo.warehouse." error family: one constant per code that the warehouse imports,
// adoptions and maintenance report, so that each code text is written once.
//
// Constants only; any thread.
#pragma once

#include <array>
#include <string_view>

namespace telvo::acquisition {

inline constexpr std::string_view kWarehouseAdoptIoFailed = "telvo.warehouse.adoptIoFailed";
inline constexpr std::string_view kWarehouseAlreadyGenerated = "telvo.warehouse.already_generated";
inline constexpr std::string_view kWarehouseCopyDrift = "telvo.warehouse.copy_drift";
inline constexpr std::string_view kWarehouseCopySizeMismatch = "telvo.warehouse.copySizeMismatch";
inline constexpr std::string_view kWarehouseDownloadNotCompleted = "telvo.warehouse.downloadNotCompleted";
inline constexpr std::string_view kWarehouseEntryNotFound = "telvo.warehouse.entry_not_found";
inline constexpr std::string_view kWarehouseGeneratedArtifactMissing = "telvo.warehouse.generated_artifact_missing";
inline constexpr std::string_view kWarehouseGenerationCancelled = "telvo.warehouse.generation_cancelled";
inline constexpr std::string_view kWarehouseGenerationFailed = "telvo.warehouse.generation_failed";
inline constexpr std::string_view kWarehouseImportCancelled = "telvo.warehouse.importCancelled";
inline constexpr std::string_view kWarehouseImportIoFailed = "telvo.warehouse.importIoFailed";
inline constexpr std::string_view kWarehouseInvalidSource = "telvo.warehouse.invalidSource";
inline constexpr std::string_view kWarehouseInvalidState = "telvo.warehouse.invalid_state";
inline constexpr std::string_view kWarehouseMaintenanceIoFailed = "telvo.warehouse.maintenanceIoFailed";
inline constexpr std::string_view kWarehouseNoOriginalMaterial = "telvo.warehouse.no_original_material";
inline constexpr std::string_view kWarehouseStagingFileMissing = "telvo.warehouse.stagingFileMissing";
inline constexpr std::string_view kWarehouseStoreFailed = "telvo.warehouse.storeFailed";

// Every code above: what a warehouse answer or task can end with (a test holds the methods page to
// it).
inline constexpr std::array kWarehouseErrorCodes{
    kWarehouseAdoptIoFailed,
    kWarehouseAlreadyGenerated,
    kWarehouseCopyDrift,
    kWarehouseCopySizeMismatch,
    kWarehouseDownloadNotCompleted,
    kWarehouseEntryNotFound,
    kWarehouseGeneratedArtifactMissing,
    kWarehouseGenerationCancelled,
    kWarehouseGenerationFailed,
    kWarehouseImportCancelled,
    kWarehouseImportIoFailed,
    kWarehouseInvalidSource,
    kWarehouseInvalidState,
    kWarehouseMaintenanceIoFailed,
    kWarehouseNoOriginalMaterial,
    kWarehouseStagingFileMissing,
    kWarehouseStoreFailed,
};

}  // namespace telvo::acquisition
