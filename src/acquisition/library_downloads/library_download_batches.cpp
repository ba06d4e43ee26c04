#include "acquisition/library_downloads/library_download_batches.hpp"

#include <algorithm>
#include <utility>

#include "acquisition/common/library_error_codes.hpp"

namespace telvo::acquisition {

namespace {

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

json::Value download_batch_file_view(const DownloadFile& file) {
  json::Object view;
  view.reserve(9);
  view.insert("downloadableId", json::Value(file.downloadable_id));
  view.insert("fileName", json::Value(file.file_name));
  view.insert("phase", library_download_file_values(file.phase));
  view.insert("downloadId", optional_text(file.download_id));
  view.insert("errorCode", optional_text(file.error_code));
  view.insert("entryId", optional_text(file.entry_id));
  view.insert("copyId", optional_text(file.copy_id));
  view.insert("artifactSha256", optional_text(file.artifact_sha256));
  view.insert("replaced", json::Value(file.replaced));
  return json::Value(std::move(view));
}

bool needs_inspection(const LibraryDownloadService& service, const DownloadCheckpoint& checkpoint) {
  if (service.is_interrupted(checkpoint.batch_id)) return true;
  return std::any_of(checkpoint.files.begin(), checkpoint.files.end(), [](const DownloadFile& file) {
    return file.phase == FilePhase::unconfirmed ||
           (file.error_code && *file.error_code == kLibraryStagingCleanupFailed);
  });
}

}  // namespace

bool is_open_phase(FilePhase phase) { return phase < FilePhase::stored; }

Result<std::optional<DownloadCheckpoint>, LibraryCode> newest_download_checkpoint(
    std::vector<orchestrator::TaskEvent>& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    const json::Value* operation = it->payload.is_object() ? it->payload.get("operation") : nullptr;
    if (operation == nullptr || !operation->is_string() || operation->as_string() != kLibraryDownloadOperation) {
      continue;
    }
    auto checkpoint = deserialize_download_checkpoint(std::move(it->payload));
    if (!checkpoint.has_value()) return unexpected(LibraryCode("store_failed"));
    return std::optional<DownloadCheckpoint>(std::move(checkpoint).value());
  }
  return std::optional<DownloadCheckpoint>();
}

Result<DownloadCheckpoint, LibraryCode> read_download_checkpoint(orchestrator::SqliteTaskStore& tasks,
                                                                 std::string_view batch_id) {
  auto events = tasks.list_task_events_after(batch_id, 0);
  if (!events.has_value()) return unexpected(LibraryCode("store_failed"));
  TELVO_TRY(std::optional<DownloadCheckpoint> newest, newest_download_checkpoint(*events));
  if (!newest) return unexpected(LibraryCode("batch_not_found"));
  return std::move(*newest);
}

json::Value download_batch_state_document(const LibraryDownloadService& service,
                                          const orchestrator::StoredTask& task,
                                          const DownloadCheckpoint& checkpoint) {
  json::Array files;
  files.reserve(checkpoint.files.size());
  for (const DownloadFile& file : checkpoint.files) files.push_back(download_batch_file_view(file));
  json::Object document;
  document.reserve(9);
  document.insert("schemaVersion", json::Value("0.1"));
  document.insert("batchId", json::Value(checkpoint.batch_id));
  document.insert("taskId", json::Value(checkpoint.batch_id));
  document.insert("productId", json::Value(checkpoint.product_id));
  document.insert("revision", json::Value(task.revision));
  document.insert("state", json::Value(orchestrator::task_state_name(task.state)));
  document.insert("cancellationRequested", json::Value(task.cancel_requested));
  document.insert("recoveryDisposition",
                  json::Value(needs_inspection(service, checkpoint) ? "inspect_required" : "none"));
  document.insert("files", json::Value(std::move(files)));
  return json::Value(std::move(document));
}

Result<json::Value, LibraryCode> read_download_batch_state(const LibraryDownloadService& service,
                                                           const DownloadCheckpoint& checkpoint) {
  auto task = service.tasks->load_task(checkpoint.batch_id);
  if (!task.has_value()) return unexpected(LibraryCode("store_failed"));
  if (!*task) return unexpected(LibraryCode("batch_not_found"));
  return download_batch_state_document(service, **task, checkpoint);
}

Result<std::vector<json::Value>, LibraryCode> collect_active_download_batches(
    const std::vector<orchestrator::StoredTask>& rows, const LibraryDownloadService& service) {
  std::vector<json::Value> batches;
  for (const orchestrator::StoredTask& row : rows) {
    if (!is_library_download_task_id(row.task_id)) continue;
    TELVO_TRY(DownloadCheckpoint checkpoint, read_download_checkpoint(*service.tasks, row.task_id));
    TELVO_TRY(json::Value state, read_download_batch_state(service, checkpoint));
    batches.push_back(std::move(state));
  }
  return batches;
}

namespace {

// The batch task rows alone, by creation time then task id: an index range over the task ids,
// whatever the length of the task history.
Result<std::vector<orchestrator::StoredTask>, LibraryCode> list_batch_rows(const LibraryDownloadService& service) {
  auto rows = service.tasks->list_tasks_with_id_prefix(kLibraryDownloadPrefix);
  if (!rows.has_value()) return unexpected(LibraryCode("store_failed"));
  return std::move(*rows);
}

}  // namespace

Result<std::vector<json::Value>, LibraryCode> list_library_download_batches(const LibraryDownloadService& service) {
  TELVO_TRY(std::vector<orchestrator::StoredTask> rows, list_batch_rows(service));
  // Task ids are unique: newest first is the listing's order reversed.
  std::reverse(rows.begin(), rows.end());
  return collect_active_download_batches(rows, service);
}

Result<bool, LibraryCode> download_batch_holds_files(const LibraryDownloadService& service,
                                                     const std::vector<std::string>& copy_ids,
                                                     const std::vector<std::string>& product_ids) {
  TELVO_TRY(const std::vector<orchestrator::StoredTask> rows, list_batch_rows(service));
  for (const orchestrator::StoredTask& row : rows) {
    if (!orchestrator::is_active_state(row.state)) continue;
    TELVO_TRY(DownloadCheckpoint checkpoint, read_download_checkpoint(*service.tasks, row.task_id));
    if (std::find(product_ids.begin(), product_ids.end(), checkpoint.product_id) != product_ids.end()) return true;
    for (const DownloadFile& file : checkpoint.files) {
      if (file.copy_id && std::find(copy_ids.begin(), copy_ids.end(), *file.copy_id) != copy_ids.end()) return true;
    }
  }
  return false;
}

}  // namespace telvo::acquisition
