#include "acquisition/warehouse/warehouse_maintenance.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <cerrno>

#include "acquisition/common/artifact_inspection.hpp"
#include "acquisition/common/download_staging.hpp"
#include "acquisition/warehouse/warehouse_error_codes.hpp"
#include "acquisition/warehouse/warehouse_import.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "core/fs.hpp"
#include "core/io_error.hpp"
#include "core/time.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/json_codec.hpp"
#include "core/sha256.hpp"
#include "core/utf16.hpp"
#include "platform/process_info.hpp"

namespace telvo::acquisition {

TELVO_JSON_RECORD(DeleteOriginalsResult, "DeleteOriginalsResult", refuse_unknown,
                  field<&R::correlation_id>("correlationId"),
                  field<&R::warehouse_item_id>("warehouseItemId"),
                  field<&R::deleted_count>("deletedCount"),
                  field<&R::deleted_relative_paths>("deletedRelativePaths"),
                  field<&R::kept_generated_sha256>("keptGeneratedSha256"))

TELVO_JSON_RECORD(GenerateVpmResult, "GenerateVpmResult", refuse_unknown,
                  field<&R::correlation_id>("correlationId"),
                  field<&R::warehouse_item_id>("warehouseItemId"),
                  field<&R::package_id>("packageId"),
                  field<&R::archive_relative_path>("archiveRelativePath"),
                  field<&R::archive_sha256>("archiveSha256"),
                  field<&R::import_correlation_id>("importCorrelationId").omit_when_absent())

namespace {

std::atomic<std::uint64_t> generation_counter{0};

// Copies the archive to `target` through a temporary file beside it, flushed before the rename.
Result<void, std::string> store_archive(const std::filesystem::path& archive,
                                        const std::filesystem::path& target) {
  const std::filesystem::path temporary = target.parent_path() / core::path_from_utf8(".telvo-vpm-" + core::path_utf8_lossy(target.filename()));
  (void)core::remove_file_if_exists(temporary);
  const auto copied = core::copy_file_checked(archive, temporary);
  if (!copied) return unexpected(copied.error().to_string());
  if (auto synced = core::sync_file(temporary); !synced) {
    (void)core::remove_file_if_exists(temporary);
    return unexpected(synced.error().to_string());
  }
  if (auto replaced = core::replace_file(temporary, target); !replaced) {
    (void)core::remove_file_if_exists(temporary);
    return unexpected(replaced.error().to_string());
  }
  return {};
}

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
void record_task_event(WarehouseTaskContext& task, const T& payload) {
  auto value = json::to_value(payload);
  if (value) task.record_progress(std::move(value).value());
}

}  // namespace

core::AppErrorV1 map_maintenance_error(const WarehouseMaintenanceError& e,
                                       std::string correlation_id) {
  using E = WarehouseMaintenanceErrc;
  struct Row {
    std::string_view code;
    core::ErrorCategory category;
  };
  static constexpr Row kRows[] = {
      {kWarehouseStoreFailed, core::ErrorCategory::internal},
      {kWarehouseMaintenanceIoFailed, core::ErrorCategory::external_failure},
      {kWarehouseEntryNotFound, core::ErrorCategory::validation},
      {kWarehouseInvalidState, core::ErrorCategory::conflict},
      {kWarehouseGeneratedArtifactMissing, core::ErrorCategory::conflict},
      {kWarehouseNoOriginalMaterial, core::ErrorCategory::conflict},
      {kWarehouseAlreadyGenerated, core::ErrorCategory::conflict},
      {kWarehouseGenerationFailed, core::ErrorCategory::external_failure},
  };
  const Row& row = kRows[static_cast<std::size_t>(e.kind)];
  core::AppErrorV1 app = core::new_app_error(std::string(row.code), row.category,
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
  app.retryable = e.kind == WarehouseMaintenanceErrc::Store && e.store_busy;
  return app;
}

WarehouseMaintenanceError map_staging_failure(const StagingFailure& failure) {
  if (failure.cancelled) {
    return {WarehouseMaintenanceErrc::GenerationFailed, {}, "cancelled at a package boundary",
            std::string(kWarehouseGenerationCancelled), bdl_store::ArtifactMode::UseOriginalUnitypackage};
  }
  return {WarehouseMaintenanceErrc::GenerationFailed, {}, "the staging chain refused the generation",
          failure.code, bdl_store::ArtifactMode::UseOriginalUnitypackage};
}

WarehouseTaskOutcome run_generate_vpm_task(const GenerateVpmRequest& request,
                                           bdl_store::BdlStore& store, const core::Clock& clock,
                                           VpmStager& stager, WarehouseTaskContext& task) {
  using E = WarehouseMaintenanceErrc;
  namespace fs = std::filesystem;
  auto fail_with = [&](WarehouseMaintenanceError error) {
    error.warehouse_item_id = request.warehouse_item_id;
    return unexpected(map_maintenance_error(error, request.correlation_id));
  };
  auto fail = [&](E kind, std::string text = {}) {
    return fail_with({kind, {}, std::move(text), {}, bdl_store::ArtifactMode::UseOriginalUnitypackage});
  };
  auto store_fail = [&](const bdl_store::BdlError& cause) {
    return fail_with({E::Store, {}, cause.to_string(), {}, bdl_store::ArtifactMode::UseOriginalUnitypackage,
                      bdl_store::is_store_busy(cause)});
  };
  auto detail = bdl_store::get_warehouse_entry_detail(store, request.warehouse_item_id,
                                                      request.default_mode);
  if (!detail) return store_fail(detail.error());
  if (!*detail) return fail(E::EntryNotFound);
  const bdl_store::WarehouseEntryDetail& item = **detail;
  if (item.effective_artifact_mode != bdl_store::ArtifactMode::GenerateVpm) {
    return fail_with({E::InvalidState, {}, {}, {}, item.effective_artifact_mode});
  }
  auto copies = bdl_store::list_warehouse_item_copies(store, request.warehouse_item_id);
  if (!copies) return store_fail(copies.error());
  std::vector<StagingSourceFile> sources;
  bool generated = false;
  for (const bdl_store::ArtifactCopy& copy : *copies) {
    if (copy.role == bdl_store::CopyRole::Original) sources.push_back({copy.stored_path, copy.artifact_sha256});
    if (copy.role == bdl_store::CopyRole::GeneratedVpm) generated = true;
  }
  if (sources.empty()) return fail(E::NoOriginalMaterial);
  if (generated) return fail(E::AlreadyGenerated);

  // A private folder beside the download staging directory holds the staging directories; each
  // is made exclusively, so no name can be planted ahead of it, and goes when the task ends.
  const fs::path private_root = download_staging_root(request.warehouse_root).parent_path() / "vpm-staging";
  std::error_code ec;
  if (auto made = core::ensure_directories(private_root); !made) {
    return fail(E::Io, made.error().to_string());
  }
  if (auto hidden = core::set_permissions(private_root, 0700); !hidden) return fail(E::Io, hidden.error().to_string());
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  char suffix[96];
  std::snprintf(suffix, sizeof suffix, "-pid%d-t%016llx-%llu", platform::current_process_id(),
                static_cast<unsigned long long>(nanos < 0 ? 0 : nanos),
                static_cast<unsigned long long>(generation_counter.fetch_add(1)));
  const fs::path staging = private_root / core::path_from_utf8("telvo-genpub-" + request.warehouse_item_id + suffix);
  if (auto made = core::create_new_directory(staging, 0700); !made) {
    return fail(E::Io, made.error().to_string());
  }
  struct StagingRemoval {
    fs::path path;
    fs::path root;
    ~StagingRemoval() { remove_guarded_dir(path, root); }
  } removal{staging, core::canonical_path(private_root).value_or(fs::path())};

  const fs::path item_folder = request.warehouse_root / core::path_from_utf8(item.folder_name);
  auto staged = stager.stage_and_publish_vpm(sources, item.display_name, item_folder, staging,
                                             request.correlation_id);
  if (!staged) return fail_with(map_staging_failure(staged.error()));
  const std::string archive_name = path_text(staged->archive_path.filename());
  const std::string relative = "vpm/" + archive_name;
  const fs::path target = item_folder / "vpm" / core::path_from_utf8(archive_name);
  if (auto made = core::ensure_directories(target.parent_path()); !made) {
    return fail(E::Io, made.error().to_string());
  }
  if (auto stored = store_archive(staged->archive_path, target); !stored) return fail(E::Io, stored.error());
  auto digest = core::sha256_file(target);
  if (!digest) return fail(E::Io, digest.error().to_string());
  const std::string archive_sha = digest->content_hash();
  if (archive_sha != staged->published_sha256) {
    return fail_with({E::GenerationFailed, {},
                      "the copied archive " + archive_sha + " != published " + staged->published_sha256,
                      std::string(kWarehouseCopyDrift), bdl_store::ArtifactMode::UseOriginalUnitypackage});
  }
  const std::string now = clock.now_timestamp();
  const auto size = fs::file_size(target, ec);
  if (ec) return fail(E::Io, core::IoError::from_error_code(ec).to_string());
  auto ensured = bdl_store::ensure_local_artifact(
      store, {archive_sha, static_cast<std::int64_t>(size), archive_name, std::nullopt, now});
  if (!ensured) return store_fail(ensured.error());
  auto copy = bdl_store::insert_artifact_copy(store, request.warehouse_item_id, archive_sha, relative,
                                              path_text(target), bdl_store::CopyRole::GeneratedVpm, now);
  if (!copy) return store_fail(copy.error());
  GenerateVpmResult result{request.correlation_id, request.warehouse_item_id, staged->package_id,
                           relative, archive_sha, std::nullopt};
  if (!request.import_correlation_id.empty()) result.import_correlation_id = request.import_correlation_id;
  auto value = json::to_value(result);
  if (!value) return fail(E::Store, "task result serializes infallibly (plain data shapes only)");
  task.record_progress(*value);
  return std::optional<json::Value>(std::move(value).value());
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
  auto store_fail = [&](const bdl_store::BdlError& cause) {
    WarehouseMaintenanceError error{E::Store, request.warehouse_item_id, cause.to_string(), {},
                                    bdl_store::ArtifactMode::UseOriginalUnitypackage, bdl_store::is_store_busy(cause)};
    return unexpected(map_maintenance_error(error, request.correlation_id));
  };
  auto detail = bdl_store::get_warehouse_entry_detail(store, request.warehouse_item_id,
                                                      request.default_artifact_mode);
  if (!detail) return store_fail(detail.error());
  if (!*detail) return fail(E::EntryNotFound);
  if ((*detail)->effective_artifact_mode != bdl_store::ArtifactMode::GenerateVpm) {
    WarehouseMaintenanceError error{E::InvalidState, request.warehouse_item_id, {}, {},
                                    (*detail)->effective_artifact_mode};
    return unexpected(map_maintenance_error(error, request.correlation_id));
  }
  auto copies = bdl_store::list_warehouse_item_copies(store, request.warehouse_item_id);
  if (!copies) return store_fail(copies.error());

  DeleteOriginalsResult result;
  result.correlation_id = request.correlation_id;
  result.warehouse_item_id = request.warehouse_item_id;
  for (const bdl_store::ArtifactCopy& copy : *copies) {
    if (copy.role != bdl_store::CopyRole::GeneratedVpm) continue;
    auto digest = core::sha256_file(core::path_from_utf8(copy.stored_path));
    if (!digest) {
      return fail(E::GeneratedArtifactMissing,
                  copy.stored_path + " is unreadable: " + digest.error().to_string());
    }
    const std::string text = digest->content_hash();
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
      record_task_event(task, DeleteOriginalsCancelled{"warehouse.deleteOriginals.cancelled", result.deleted_count});
      return std::optional<json::Value>();
    }
    if (auto removed = core::remove_file_if_exists(core::path_from_utf8(copy.stored_path)); !removed) {
      return fail(E::Io, removed.error().to_string());
    }
    auto deleted = bdl_store::delete_artifact_copy(store, copy.copy_id);
    if (!deleted) return store_fail(deleted.error());
    result.deleted_relative_paths.push_back(copy.relative_path);
    ++result.deleted_count;
    record_task_event(task, OriginalDeleted{"warehouse.deleteOriginals.originalDeleted", copy.relative_path,
                                 result.deleted_count});
  }
  auto value = json::to_value(result);
  if (!value) return fail(E::Store, "task result serializes infallibly (plain data shapes only)");
  return std::optional<json::Value>(std::move(value).value());
}

}  // namespace telvo::acquisition
