#include "acquisition/warehouse/warehouse_import_task.hpp"

#include <cstdio>

#include "acquisition/warehouse/warehouse_error_codes.hpp"
#include "acquisition/warehouse/warehouse_import.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"

namespace telvo::acquisition {

namespace fs = std::filesystem;

TELVO_JSON_RECORD(WarehouseImportTaskResult, "WarehouseImportTaskResult", refuse_unknown,
                  field<&R::correlation_id>("correlationId"),
                  field<&R::folders_requested>("foldersRequested"),
                  field<&R::folders_imported>("foldersImported"), field<&R::reports>("reports"))

namespace {

struct FolderImported {
  std::string kind = "warehouse.import.folderImported";
  std::string folder;
  std::string entry_id;
  std::uint64_t folders_imported = 0;
};
TELVO_JSON_RECORD(FolderImported, "FolderImported", refuse_unknown, field<&R::kind>("kind"),
                  field<&R::folder>("folder"), field<&R::entry_id>("entryId"),
                  field<&R::folders_imported>("foldersImported"))

struct GenerationSubmitted {
  std::string kind = "warehouse.import.generationSubmitted";
  std::string warehouse_item_id;
  std::string import_correlation_id;
};
TELVO_JSON_RECORD(GenerationSubmitted, "GenerationSubmitted", refuse_unknown,
                  field<&R::kind>("kind"), field<&R::warehouse_item_id>("warehouseItemId"),
                  field<&R::import_correlation_id>("importCorrelationId"))

struct GenerationSubmitFailed {
  std::string kind = "warehouse.import.generationSubmitFailed";
  std::string warehouse_item_id;
  std::string reason;
};
TELVO_JSON_RECORD(GenerationSubmitFailed, "GenerationSubmitFailed", refuse_unknown,
                  field<&R::kind>("kind"), field<&R::warehouse_item_id>("warehouseItemId"),
                  field<&R::reason>("reason"))

struct ImportCancelled {
  std::string kind = "warehouse.import.cancelled";
  std::string cancelled_before_folder;
  std::uint64_t folders_imported = 0;
};
TELVO_JSON_RECORD(ImportCancelled, "ImportCancelled", refuse_unknown, field<&R::kind>("kind"),
                  field<&R::cancelled_before_folder>("cancelledBeforeFolder"),
                  field<&R::folders_imported>("foldersImported"))

struct CopyProgress {
  std::string operation;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
TELVO_JSON_RECORD(CopyProgress, "CopyProgress", refuse_unknown, field<&R::operation>("operation"),
                  field<&R::files>("files"), field<&R::bytes>("bytes"))

std::string quoted(const std::string& text) {
  return json::to_compact_string(json::Value(text));
}

std::string describe_params(const std::optional<core::ParamMap>& params) {
  if (!params) return "None";
  std::string out = "Some({";
  bool first = true;
  for (const auto& [key, value] : *params) {
    if (!first) out += ", ";
    first = false;
    out += quoted(key) + ": ";
    if (value.is_bool()) {
      out += value.as_bool() ? "Bool(true)" : "Bool(false)";
    } else if (value.is_number()) {
      char number[64];
      std::snprintf(number, sizeof number, "%.17g", value.as_number());
      out += std::string("Number(") + number + ")";
    } else {
      out += "Text(" + quoted(value.as_text()) + ")";
    }
  }
  return out + "})";
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + quoted(*text) + ")" : "None";
}

}  // namespace

std::string import_fingerprint(const std::vector<fs::path>& sources, bool paths_mode,
                               bool auto_generate) {
  json::Array paths;
  for (const fs::path& source : sources) paths.emplace_back(path_text(source));
  json::Object object;
  object.insert(paths_mode ? "sourcePaths" : "sourceFolders", json::Value(std::move(paths)));
  object.insert("autoGenerate", json::Value(auto_generate));
  return json::to_compact_string(json::Value(std::move(object)));
}

bool import_report_has_warnings(const WarehouseImportReport& report) {
  if (!report.skipped.empty()) return true;
  if (report.expansions) {
    for (const ExpansionReport& expansion : *report.expansions) {
      if (expansion.state != ExpansionState::expanded) return true;
    }
  }
  return false;
}

bdl_store::BdlResult<void> submit_item_generation(const WarehouseImportGeneration& generation,
                                                  bdl_store::BdlStore& store,
                                                  const std::string& correlation_id,
                                                  const std::filesystem::path& warehouse_root,
                                                  const std::string& item_id, WarehouseTaskContext& task,
                                                  bool record_submitted) {
  TELVO_TRY(const std::optional<bdl_store::ArtifactMode> stored,
            bdl_store::read_warehouse_global_default_mode(store));
  const bdl_store::ArtifactMode mode = stored.value_or(generation.default_mode);
  if (mode != bdl_store::ArtifactMode::GenerateVpm || generation.submitter == nullptr) return {};
  auto submitted = generation.submitter->submit_generate_vpm_task(
      {correlation_id + "-auto-" + item_id, item_id, warehouse_root, correlation_id,
       bdl_store::ArtifactMode::GenerateVpm});
  if (!submitted) {
    record_progress_of(task, GenerationSubmitFailed{"warehouse.import.generationSubmitFailed", item_id,
                                        describe_app_error(submitted.error())});
  } else if (record_submitted) {
    record_progress_of(task, GenerationSubmitted{"warehouse.import.generationSubmitted", item_id, correlation_id});
  }
  return {};
}

std::string describe_app_error(const core::AppErrorV1& e) {
  static constexpr const char* kCategories[] = {"Validation",  "Conflict",        "Permission",
                                                "Dependency",  "Unavailable",     "Timeout",
                                                "Cancelled",   "ExternalFailure", "Internal"};
  return "AppErrorV1 { schema_version: " + std::to_string(e.schema_version) +
         ", code: " + quoted(e.code) +
         ", category: " + kCategories[static_cast<std::size_t>(e.category)] +
         ", message_key: " + quoted(e.message_key) + ", params: " + describe_params(e.params) +
         ", recoverable: " + (e.recoverable ? "true" : "false") +
         ", retryable: " + (e.retryable ? "true" : "false") +
         ", correlation_id: " + quoted(e.correlation_id) +
         ", field_path: " + optional_text(e.field_path) +
         ", redacted_context: " + describe_params(e.redacted_context) + " }";
}

WarehouseTaskOutcome run_warehouse_import_task(const WarehouseImportRequest& request,
                                               bdl_store::BdlStore& store, const core::Clock& clock,
                                               bool library_mode, bool paths_mode,
                                               WarehouseTaskContext& task) {
  WarehouseImportTaskResult result;
  result.correlation_id = request.correlation_id;
  result.folders_requested = request.source_folders.size();
  const std::string operation = paths_mode ? "library.importPaths" : "library.importFolders";
  // warehouse.import can only stop between folders and reports no copy progress.
  CancelCheck is_cancelled;
  ExpansionProgress on_progress;
  if (library_mode) {
    is_cancelled = [&task] { return task.cancellation_requested(); };
    on_progress = [&task, &operation](std::uint64_t files, std::uint64_t bytes) {
      record_progress_of(task, CopyProgress{operation, files, bytes});
    };
  }
  for (const fs::path& source : request.source_folders) {
    if (task.cancellation_requested()) {
      record_progress_of(task, ImportCancelled{"warehouse.import.cancelled", path_text(source),
                                   result.reports.size()});
      return std::optional<json::Value>();
    }
    ImportContext context;
    context.warehouse_root = request.warehouse_root;
    context.store = &store;
    context.clock = &clock;
    if (library_mode) {
      // A recorded batch's files go to the journal as one group, not one commit per file.
      context.on_batch_progress = batch_progress_of(task, [&operation](const ProgressPoint& point) {
        return json::to_value(CopyProgress{operation, point.files, point.bytes});
      });
    }
    auto report = intake_import_source(context, source, library_mode, paths_mode, is_cancelled,
                                       on_progress);
    if (!report) {
      if (report.error().kind == WarehouseImportErrc::Cancelled) return std::optional<json::Value>();
      return unexpected(map_import_error(report.error(), request.correlation_id, source));
    }
    if (import_report_has_warnings(*report)) task.flag_warnings();
    const std::string item_id = report->entry.warehouse_item_id;
    if (request.generation) {
      auto submitted = submit_item_generation(*request.generation, store, request.correlation_id,
                                              request.warehouse_root, item_id, task, true);
      if (!submitted) {
        record_progress_of(task, GenerationSubmitFailed{"warehouse.import.generationSubmitFailed", item_id,
                                            submitted.error().to_string()});
        result.reports.push_back(std::move(*report));
        continue;
      }
    }
    record_progress_of(task, FolderImported{"warehouse.import.folderImported", path_text(source), item_id,
                                result.reports.size() + 1});
    result.reports.push_back(std::move(*report));
  }
  result.folders_imported = result.reports.size();
  return import_task_end(json::to_value(result), task, request.correlation_id);
}

BatchProgress batch_progress_of(WarehouseTaskContext& task,
                                std::function<json::WriteResult(const ProgressPoint&)> payload_of) {
  return [&task, payload_of = std::move(payload_of)](const std::vector<ProgressPoint>& points) {
    std::vector<json::Value> payloads;
    payloads.reserve(points.size());
    for (const ProgressPoint& point : points) {
      auto value = payload_of(point);
      if (value) payloads.push_back(std::move(value).value());
    }
    task.record_progress_group(std::move(payloads));
  };
}

WarehouseTaskOutcome import_task_end(json::WriteResult written, WarehouseTaskContext& task,
                                     const std::string& correlation_id) {
  if (task.cancellation_requested()) return std::optional<json::Value>();
  if (!written) {
    return unexpected(core::new_app_error(std::string(kWarehouseStoreFailed), core::ErrorCategory::internal,
                                          "errors.warehouse.importFailed", correlation_id));
  }
  return std::optional<json::Value>(std::move(written).value());
}

}  // namespace telvo::acquisition
