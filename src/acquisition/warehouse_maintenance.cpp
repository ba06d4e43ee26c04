#include "acquisition/warehouse_maintenance.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_items.hpp"
#include "core/json_codec.hpp"
#include "core/sha256.hpp"

namespace telvo::acquisition {

TELVO_JSON_RECORD(DeleteOriginalsResult, "DeleteOriginalsResult", refuse_unknown,
                  field<&R::correlation_id>("correlationId"),
                  field<&R::warehouse_item_id>("warehouseItemId"),
                  field<&R::deleted_count>("deletedCount"),
                  field<&R::deleted_relative_paths>("deletedRelativePaths"),
                  field<&R::kept_generated_sha256>("keptGeneratedSha256"))

namespace {

struct OriginalDeleted {
  std::string kind = "warehouse.deleteOriginals.originalDeleted";
  std::string relative_path;
  std::uint64_t deleted_count = 0;
};
TELVO_JSON_RECORD(OriginalDeleted, "OriginalDeleted", refuse_unknown, field<&R::kind>("kind"),
                  field<&R::relative_path>("relativePath"),
                  field<&R::deleted_count>("deletedCount"))

struct DeleteOriginalsCancelled {
  std::string kind = "warehouse.deleteOriginals.cancelled";
  std::uint64_t deleted_count = 0;
};
TELVO_JSON_RECORD(DeleteOriginalsCancelled, "DeleteOriginalsCancelled", refuse_unknown,
                  field<&R::kind>("kind"), field<&R::deleted_count>("deletedCount"))

template <typename T>
void record(WarehouseTaskContext& task, const T& payload) {
  auto value = json::to_value(payload);
  if (value) task.record_progress(std::move(value).value());
}

}  // namespace

core::AppErrorV1 map_maintenance_error(const WarehouseMaintenanceError& e,
                                       std::string correlation_id) {
  using E = WarehouseMaintenanceErrc;
  struct Row {
    const char* code;
    core::ErrorCategory category;
  };
  static constexpr Row kRows[] = {
      {"telvo.warehouse.storeFailed", core::ErrorCategory::internal},
      {"telvo.warehouse.maintenanceIoFailed", core::ErrorCategory::external_failure},
      {"telvo.warehouse.entry_not_found", core::ErrorCategory::validation},
      {"telvo.warehouse.invalid_state", core::ErrorCategory::conflict},
      {"telvo.warehouse.generated_artifact_missing", core::ErrorCategory::conflict},
      {"telvo.warehouse.no_original_material", core::ErrorCategory::conflict},
      {"telvo.warehouse.already_generated", core::ErrorCategory::conflict},
      {"telvo.warehouse.generation_failed", core::ErrorCategory::external_failure},
  };
  const Row& row = kRows[static_cast<std::size_t>(e.kind)];
  core::AppErrorV1 app = core::new_app_error(row.code, row.category,
                                             "errors.warehouse.maintenanceFailed",
                                             std::move(correlation_id));
  switch (e.kind) {
    case E::Store:
    case E::Io:
      break;
    case E::EntryNotFound:
    case E::NoOriginalMaterial:
    case E::AlreadyGenerated:
      app = core::app_error_with_param(std::move(app), "warehouseItemId", e.warehouse_item_id);
      break;
    case E::InvalidState:
      app = core::app_error_with_param(std::move(app), "warehouseItemId", e.warehouse_item_id);
      app = core::app_error_with_param(std::move(app), "effectiveMode",
                                       bdl_store::artifact_mode_text(e.effective_mode));
      break;
    case E::GeneratedArtifactMissing:
      app = core::app_error_with_param(std::move(app), "warehouseItemId", e.warehouse_item_id);
      app = core::app_error_with_param(std::move(app), "reason", e.text);
      break;
    case E::GenerationFailed:
      app = core::app_error_with_param(std::move(app), "code", e.code);
      app = core::app_error_with_param(std::move(app), "reason", e.text);
      break;
  }
  app.recoverable = true;
  app.retryable = false;
  return app;
}

WarehouseTaskOutcome run_delete_originals_task(const DeleteOriginalsRequest& request,
                                               bdl_store::BdlStore& store,
                                               WarehouseTaskContext& task) {
  using E = WarehouseMaintenanceErrc;
  auto fail = [&](E kind, std::string text = {}) {
    WarehouseMaintenanceError error{kind, request.warehouse_item_id, std::move(text), {},
                                    bdl_store::ArtifactMode::UseOriginalUnitypackage};
    return unexpected(map_maintenance_error(error, request.correlation_id));
  };
  auto detail = bdl_store::get_warehouse_entry_detail(store, request.warehouse_item_id,
                                                      request.default_artifact_mode);
  if (!detail) return fail(E::Store, detail.error().to_string());
  if (!*detail) return fail(E::EntryNotFound);
  if ((*detail)->effective_artifact_mode != bdl_store::ArtifactMode::GenerateVpm) {
    WarehouseMaintenanceError error{E::InvalidState, request.warehouse_item_id, {}, {},
                                    (*detail)->effective_artifact_mode};
    return unexpected(map_maintenance_error(error, request.correlation_id));
  }
  auto copies = bdl_store::list_warehouse_item_copies(store, request.warehouse_item_id);
  if (!copies) return fail(E::Store, copies.error().to_string());

  DeleteOriginalsResult result;
  result.correlation_id = request.correlation_id;
  result.warehouse_item_id = request.warehouse_item_id;
  for (const bdl_store::ArtifactCopy& copy : *copies) {
    if (copy.role != bdl_store::CopyRole::GeneratedVpm) continue;
    auto digest = core::sha256_file(copy.stored_path);
    if (!digest) {
      return fail(E::GeneratedArtifactMissing,
                  copy.stored_path + " is unreadable: " + digest.error().to_string());
    }
    const std::string text = std::string(core::kSha256Prefix) + digest->hex();
    if (text != copy.artifact_sha256) {
      return fail(E::GeneratedArtifactMissing, copy.stored_path + " hashes to " + text +
                                                   ", the generation receipt recorded " +
                                                   copy.artifact_sha256);
    }
    if (!result.kept_generated_sha256) result.kept_generated_sha256 = copy.artifact_sha256;
  }
  if (!result.kept_generated_sha256) {
    return fail(E::GeneratedArtifactMissing, "the entry holds no generated VPM artifact");
  }
  for (const bdl_store::ArtifactCopy& copy : *copies) {
    if (copy.role != bdl_store::CopyRole::Original) continue;
    if (task.cancellation_requested()) {
      record(task, DeleteOriginalsCancelled{"warehouse.deleteOriginals.cancelled", result.deleted_count});
      return std::optional<json::Value>();
    }
    if (::unlink(copy.stored_path.c_str()) != 0 && errno != ENOENT) {
      const int code = errno;
      return fail(E::Io, std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
    }
    auto deleted = bdl_store::delete_artifact_copy(store, copy.copy_id);
    if (!deleted) return fail(E::Store, deleted.error().to_string());
    result.deleted_relative_paths.push_back(copy.relative_path);
    ++result.deleted_count;
    record(task, OriginalDeleted{"warehouse.deleteOriginals.originalDeleted", copy.relative_path,
                                 result.deleted_count});
  }
  auto value = json::to_value(result);
  if (!value) return fail(E::Store, "task result serializes infallibly (plain data shapes only)");
  return std::optional<json::Value>(std::move(value).value());
}

}  // namespace telvo::acquisition
