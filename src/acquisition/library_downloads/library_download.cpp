#include "acquisition/library_downloads/library_download.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "acquisition/common/library_error_codes.hpp"
#include "acquisition/library_downloads/library_delivery.hpp"
#include "acquisition/library_downloads/library_download_batches.hpp"
#include "acquisition/records/library_download_requests.hpp"
#include "bdl_store/booth_product_key.hpp"
#include "bdl_store/download_event_rules.hpp"
#include "bdl_store/download_events.hpp"
#include "bdl_store/managed_library_files.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "core/ascii.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"

namespace telvo::acquisition {

namespace {

using orchestrator::StoredTask;
using orchestrator::TaskState;
using orchestrator::TaskUpdate;

constexpr std::int64_t kLargestDownloadableId = 9'007'199'254'740'991;  // 2^53 - 1
constexpr std::size_t kMostDownloadables = 200;
constexpr auto kCopyWritesWait = std::chrono::seconds(2);

LibraryCode library_code(std::string_view text) { return LibraryCode(text); }

bool is_batch_id_char(char c) { return core::is_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_'; }

template <typename T>
Result<T, LibraryCode> read_params(json::Value params) {
  auto read = json::from_value<T>(std::move(params));
  if (!read.has_value()) return unexpected(library_code("invalid_params"));
  return std::move(read).value();
}

Result<StoredTask, LibraryCode> load_batch_task(LibraryDownloadService& service, std::string_view batch_id) {
  auto task = service.tasks->load_task(batch_id);
  if (!task.has_value()) return unexpected(library_code("store_failed"));
  if (!*task) return unexpected(library_code("batch_not_found"));
  return std::move(**task);
}

DownloadFile* find_file(DownloadCheckpoint& checkpoint, std::int64_t downloadable_id) {
  for (DownloadFile& file : checkpoint.files) {
    if (file.downloadable_id == downloadable_id) return &file;
  }
  return nullptr;
}

// The batch's newest checkpoint, reading only the events journaled since the last read of this
// process (the caller holds the mutations lock).
Result<DownloadCheckpoint, LibraryCode> read_batch_checkpoint(LibraryDownloadService& service,
                                                              std::string_view batch_id) {
  auto& memo = service.read_memo.checkpoints;
  auto known = memo.find(std::string(batch_id));
  const std::uint64_t after = known == memo.end() ? 0 : known->second.revision;
  auto events = service.tasks->list_task_events_after(batch_id, after);
  if (!events.has_value()) return unexpected(library_code("store_failed"));
  if (events->empty() && known != memo.end()) return known->second.checkpoint;
  const std::uint64_t revision = events->empty() ? after : events->back().revision;
  TELVO_TRY(std::optional<DownloadCheckpoint> newest, newest_download_checkpoint(*events));
  if (!newest) {
    if (known == memo.end()) return unexpected(library_code("batch_not_found"));
    known->second.revision = revision;
    return known->second.checkpoint;
  }
  memo.insert_or_assign(std::string(batch_id), BatchReadMemo::Checkpoint{revision, *newest});
  return std::move(*newest);
}

// Forgets what was read of a finished batch and its delivery task.
void forget_batch_reads(LibraryDownloadService& service, const DownloadCheckpoint& checkpoint) {
  service.read_memo.checkpoints.erase(checkpoint.batch_id);
  if (checkpoint.adoption_task_id) service.read_memo.deliveries.erase(*checkpoint.adoption_task_id);
}

// ---- library.beginDownload --------------------------------------------------------------------

Result<void, LibraryCode> check_begin_request(const LibraryDownloadBegin& request) {
  TELVO_TRY_VOID(check_batch_request(request.schema_version, request.batch_id));
  const std::string_view product = request.product_id;
  if (!bdl_store::is_booth_product_key(product)) return unexpected(library_code("invalid_params"));
  const auto& ids = request.downloadable_ids;
  if (ids.empty() || ids.size() > kMostDownloadables) return unexpected(library_code("invalid_params"));
  std::set<std::int64_t> seen;
  for (std::int64_t id : ids) {
    if (id < 1 || id > kLargestDownloadableId || !seen.insert(id).second) return unexpected(library_code("invalid_params"));
  }
  std::set<std::int64_t> targeted;
  for (const LibraryDownloadTarget& target : request.replacement_targets) {
    if (seen.count(target.downloadable_id) == 0 || target.copy_id.empty() ||
        !targeted.insert(target.downloadable_id).second) {
      return unexpected(library_code("invalid_params"));
    }
  }
  return {};
}

const LibraryDownloadTarget* target_of(const LibraryDownloadBegin& request, std::int64_t downloadable_id) {
  for (const LibraryDownloadTarget& target : request.replacement_targets) {
    if (target.downloadable_id == downloadable_id) return &target;
  }
  return nullptr;
}

// The repeated request of an existing batch must name what the batch holds.
Result<json::Value, LibraryCode> answer_repeated_begin(LibraryDownloadService& service,
                                                       const LibraryDownloadBegin& request) {
  TELVO_TRY(DownloadCheckpoint checkpoint, read_batch_checkpoint(service, request.batch_id));
  bool same = checkpoint.product_id == request.product_id && checkpoint.files.size() == request.downloadable_ids.size();
  for (std::size_t i = 0; same && i < checkpoint.files.size(); ++i) {
    same = checkpoint.files[i].downloadable_id == request.downloadable_ids[i];
  }
  for (const LibraryDownloadTarget& target : request.replacement_targets) {
    const DownloadFile* file = find_file(checkpoint, target.downloadable_id);
    if (file == nullptr || !file->copy_id || *file->copy_id != target.copy_id) same = false;
  }
  if (!same) return unexpected(library_code("batch_conflict"));
  return read_download_batch_state(service, checkpoint);
}

// The copy that a download of `id` replaces, as (entry id, copy id, digest), or none.
Result<std::optional<DownloadFile>, LibraryCode> replacement_source(LibraryDownloadService& service,
                                                                    const LibraryDownloadBegin& request,
                                                                    std::int64_t id) {
  const LibraryDownloadTarget* target = target_of(request, id);
  auto managed = bdl_store::find_managed_library_file(*service.library, id);
  if (!managed.has_value()) return unexpected(library_code("store_failed"));
  DownloadFile source;
  if (*managed) {
    if (target != nullptr && target->copy_id != (*managed)->copy_id) {
      return unexpected(library_code("replacement_target_conflict"));
    }
    source.entry_id = (*managed)->warehouse_item_id;
    source.copy_id = (*managed)->copy_id;
    source.expected_sha256 = (*managed)->artifact_sha256;
    return std::optional<DownloadFile>(std::move(source));
  }
  auto copies = bdl_store::find_copies_downloaded_from_downloadable(*service.library, id, service.marketplace_origin);
  if (!copies.has_value()) return unexpected(library_code("store_failed"));
  const bdl_store::ArtifactCopy* chosen = nullptr;
  if (target != nullptr) {
    for (const bdl_store::ArtifactCopy& copy : *copies) {
      if (copy.copy_id == target->copy_id) {
        chosen = &copy;
        break;
      }
    }
    if (chosen == nullptr) return unexpected(library_code("replacement_target_conflict"));
  } else if (copies->size() == 1) {
    chosen = &copies->front();
  } else if (copies->size() > 1) {
    return unexpected(library_code("replacement_ambiguous"));
  }
  if (chosen == nullptr) return std::optional<DownloadFile>();
  source.entry_id = chosen->warehouse_item_id;
  source.copy_id = chosen->copy_id;
  source.expected_sha256 = chosen->artifact_sha256;
  return std::optional<DownloadFile>(std::move(source));
}

Result<void, LibraryCode> check_no_active_batch_holds(LibraryDownloadService& service,
                                                      const std::vector<std::int64_t>& ids) {
  auto rows = service.tasks->list_all_tasks();
  if (!rows.has_value()) return unexpected(library_code("store_failed"));
  for (const StoredTask& row : *rows) {
    if (!is_library_download_task_id(row.task_id) || !orchestrator::is_active_state(row.state)) continue;
    TELVO_TRY(DownloadCheckpoint other, read_batch_checkpoint(service, row.task_id));
    for (const DownloadFile& file : other.files) {
      if (std::find(ids.begin(), ids.end(), file.downloadable_id) != ids.end()) return unexpected(library_code("file_busy"));
    }
  }
  return {};
}

// An active library.removeFiles command that touches the product or a copy of the batch.
Result<void, LibraryCode> check_no_removal_touches(LibraryDownloadService& service, const DownloadCheckpoint& checkpoint) {
  if (!service.hooks.removal_plan_touches_batch) return {};
  auto commands = service.tasks->list_command_idempotency_keys("library.removeFiles");
  if (!commands.has_value()) return unexpected(library_code("store_failed"));
  std::vector<std::string> copies;
  for (const DownloadFile& file : checkpoint.files) {
    if (file.copy_id) copies.push_back(*file.copy_id);
  }
  for (const orchestrator::IdempotencyKeyRow& command : *commands) {
    auto task = service.tasks->load_task(command.task_id);
    if (!task.has_value()) return unexpected(library_code("store_failed"));
    if (!*task || orchestrator::is_terminal_state((*task)->state)) continue;
    TELVO_TRY(bool touches, service.hooks.removal_plan_touches_batch(command.request_fingerprint, copies,
                                                                     checkpoint.product_id));
    if (touches) return unexpected(library_code("file_busy"));
  }
  return {};
}

Result<json::Value, LibraryCode> begin_download(LibraryDownloadService& service, json::Value params,
                                                const TaskEventSink& sink) {
  std::unique_lock<CopyWritesLock> copy_writes(*service.copy_writes, std::defer_lock);
  if (!copy_writes.try_lock_for(kCopyWritesWait)) return unexpected(library_code("file_busy"));
  TELVO_TRY(LibraryDownloadBegin request, read_params<LibraryDownloadBegin>(std::move(params)));
  TELVO_TRY_VOID(check_begin_request(request));

  auto existing = service.tasks->load_task(request.batch_id);
  if (!existing.has_value()) return unexpected(library_code("store_failed"));
  if (*existing) return answer_repeated_begin(service, request);

  TELVO_TRY_VOID(check_no_active_batch_holds(service, request.downloadable_ids));
  auto downloadables = bdl_store::list_product_downloadables(*service.library, request.product_id);
  if (!downloadables.has_value()) return unexpected(library_code("store_failed"));

  DownloadCheckpoint checkpoint{"0.1", std::string(kLibraryDownloadOperation), request.batch_id, request.product_id,
                                {}, std::nullopt};
  checkpoint.files.reserve(request.downloadable_ids.size());
  for (std::int64_t id : request.downloadable_ids) {
    auto captured = std::find_if(downloadables->begin(), downloadables->end(),
                                 [id](const bdl_store::ProductDownloadable& d) { return d.downloadable_id == id; });
    if (captured == downloadables->end()) return unexpected(library_code("file_not_captured"));
    TELVO_TRY(std::optional<DownloadFile> source, replacement_source(service, request, id));
    DownloadFile file = source ? std::move(*source) : DownloadFile{};
    file.downloadable_id = id;
    file.file_name = captured->anchor_text;
    file.phase = FilePhase::queued;
    checkpoint.files.push_back(std::move(file));
  }
  TELVO_TRY_VOID(check_no_removal_touches(service, checkpoint));

  auto inserted = service.tasks->insert_task_with_accepted_event(
      {request.batch_id, request.batch_id, service.clock->now_timestamp()});
  if (!inserted.has_value()) {
    return unexpected(library_code(orchestrator::task_store_failure_code(inserted.error(), "store_failed")));
  }
  sink(std::move(inserted->event));
  for (TaskState state : {TaskState::preparing, TaskState::running}) {
    TELVO_TRY_VOID(commit_batch_task_update(
        service, request.batch_id, TaskUpdate::StateChanged{serialize_download_checkpoint(checkpoint), state}, sink));
  }
  return read_download_batch_state(service, checkpoint);
}

// ---- library.downloadStatus, library.observeDownload ------------------------------------------

Result<json::Value, LibraryCode> download_status(LibraryDownloadService& service, json::Value params,
                                                 const TaskEventSink& sink) {
  TELVO_TRY(LibraryDownloadStatus request, read_params<LibraryDownloadStatus>(std::move(params)));
  TELVO_TRY_VOID(check_batch_request(request.schema_version, request.batch_id));
  TELVO_TRY(DownloadCheckpoint checkpoint, read_batch_checkpoint(service, request.batch_id));
  if (!service.is_interrupted(request.batch_id)) TELVO_TRY_VOID(adopt_download_batch(service, checkpoint, sink));
  return read_download_batch_state(service, checkpoint);
}

bool history_names(const std::vector<bdl_store::StoredDownloadEvent>& history, const std::string& url) {
  return std::any_of(history.begin(), history.end(), [&](const bdl_store::StoredDownloadEvent& event) {
    if (event.source_url == url) return true;
    return event.url_chain && std::find(event.url_chain->begin(), event.url_chain->end(), url) != event.url_chain->end();
  });
}

// "started" and "settled": the file follows the download's recorded history.
Result<void, LibraryCode> follow_download_history(LibraryDownloadService& service, const LibraryDownloadObserve& request,
                                                  DownloadFile& file, bool cancellation_requested) {
  const std::string& download_id = *request.download_id;
  auto history = bdl_store::read_download_event_history(*service.library, download_id);
  if (!history.has_value()) return unexpected(library_code("store_failed"));
  if (!history_names(*history, bdl_store::downloadable_url(service.marketplace_origin, file.downloadable_id))) {
    return unexpected(library_code("delivery_not_persisted"));
  }
  auto fold = bdl_store::validate_download_event(download_id, *history);
  if (history->empty() || !fold.has_value()) return unexpected(library_code("delivery_not_persisted"));
  file.download_id = download_id;
  const bool settled = request.outcome == Observation::settled;
  using bdl_store::DownloadTransferState;
  switch (fold->state) {
    case DownloadTransferState::Downloading:
    case DownloadTransferState::Interrupted:
      if (settled) return unexpected(library_code("delivery_not_settled"));
      file.phase = FilePhase::downloading;
      break;
    case DownloadTransferState::TransferDone:
      file.phase = cancellation_requested ? FilePhase::cancelled : FilePhase::downloaded;
      break;
    case DownloadTransferState::Cancelled:
      file.phase = FilePhase::cancelled;
      break;
    case DownloadTransferState::Failed:
      file.phase = FilePhase::failed;
      file.error_code = kLibraryTransferFailed;
      break;
    case DownloadTransferState::Queued:
      return unexpected(library_code("delivery_not_settled"));
  }
  return {};
}

Result<json::Value, LibraryCode> observe_download(LibraryDownloadService& service, json::Value params,
                                                  const TaskEventSink& sink) {
  if (const json::Value* id = params.is_object() ? params.get("downloadId") : nullptr; id && id->is_null()) {
    return unexpected(library_code("invalid_params"));
  }
  TELVO_TRY(LibraryDownloadObserve request, read_params<LibraryDownloadObserve>(std::move(params)));
  TELVO_TRY_VOID(check_batch_request(request.schema_version, request.batch_id));
  const bool needs_id = request.outcome == Observation::started || request.outcome == Observation::settled;
  if (needs_id != request.download_id.has_value()) return unexpected(library_code("invalid_params"));
  if (request.download_id && (request.download_id->empty() || request.download_id->size() > 200)) {
    return unexpected(library_code("invalid_params"));
  }

  TELVO_TRY(DownloadCheckpoint checkpoint, read_batch_checkpoint(service, request.batch_id));
  if (service.is_interrupted(request.batch_id)) return unexpected(library_code("inspect_required"));
  TELVO_TRY(StoredTask task, load_batch_task(service, request.batch_id));
  DownloadFile* file = find_file(checkpoint, request.downloadable_id);
  if (file == nullptr) return unexpected(library_code("file_not_selected"));
  if (file->download_id && request.download_id && *file->download_id != *request.download_id) {
    return unexpected(library_code("delivery_conflict"));
  }
  if (file->phase >= FilePhase::downloaded) {
    TELVO_TRY_VOID(adopt_download_batch(service, checkpoint, sink));
    return read_download_batch_state(service, checkpoint);
  }
  if (orchestrator::is_terminal_state(task.state)) return unexpected(library_code("batch_terminal"));
  switch (request.outcome) {
    case Observation::initiation_failed:
      file->phase = FilePhase::failed;
      file->error_code = kLibraryInitiationFailed;
      break;
    case Observation::cancelled:
      if (file->phase == FilePhase::downloading) return unexpected(library_code("delivery_not_settled"));
      file->phase = FilePhase::cancelled;
      break;
    case Observation::unconfirmed:
      file->phase = FilePhase::unconfirmed;
      file->error_code = kLibraryDeliveryUnconfirmed;
      break;
    case Observation::started:
    case Observation::settled:
      TELVO_TRY_VOID(follow_download_history(service, request, *file, task.cancel_requested));
      break;
  }
  TELVO_TRY_VOID(save_download_checkpoint(service, checkpoint, sink));
  TELVO_TRY_VOID(adopt_download_batch(service, checkpoint, sink));
  return read_download_batch_state(service, checkpoint);
}

// ---- the batch advance --------------------------------------------------------------------------

core::AppErrorV1 download_failed_error(const std::string& batch_id) {
  core::AppErrorV1 error =
      core::new_app_error(std::string(kLibraryDownloadFailed), core::ErrorCategory::external_failure,
                          "errors.library.downloadFailed", batch_id);
  error.recoverable = false;
  error.retryable = false;
  return error;
}

// A finished batch's partial downloads of the files it did not store. Their finished downloads
// stay: delivery removes a staged download only once it is bound into the library, and nothing
// else may take the user's only copy.
void remove_partial_downloads(LibraryDownloadService& service, const DownloadCheckpoint& checkpoint) {
  for (const DownloadFile& file : checkpoint.files) {
    if (file.phase == FilePhase::stored || !file.download_id) continue;
    remove_partial_download(*service.library, service.staging_root, *file.download_id);
  }
}

Result<void, LibraryCode> complete_if_settled(LibraryDownloadService& service, const DownloadCheckpoint& checkpoint,
                                              bool cancellation_requested, const TaskEventSink& sink) {
  const auto& files = checkpoint.files;
  auto all = [&](auto pred) { return std::all_of(files.begin(), files.end(), pred); };
  auto any = [&](auto pred) { return std::any_of(files.begin(), files.end(), pred); };
  if (any([](const DownloadFile& f) { return is_open_phase(f.phase); })) return {};
  TaskState state = TaskState::failed;
  if (cancellation_requested || all([](const DownloadFile& f) { return f.phase == FilePhase::cancelled; })) {
    state = TaskState::cancelled;
  } else if (all([](const DownloadFile& f) { return f.phase == FilePhase::stored && !f.error_code; })) {
    state = TaskState::succeeded;
  } else if (any([](const DownloadFile& f) { return f.phase == FilePhase::stored; })) {
    state = TaskState::succeeded_with_warnings;
  }
  TELVO_TRY(json::Value document, read_download_batch_state(service, checkpoint));
  json::Object& fields = document.as_object();
  fields.set("state", json::Value(orchestrator::task_state_name(state)));
  json::Value* revision = fields.find("revision");
  if (revision == nullptr || !revision->is_unsigned()) return unexpected(library_code("store_failed"));
  *revision = json::Value(revision->as_unsigned() + 1);
  TaskUpdate::Completed completed;
  completed.state = state;
  if (state == TaskState::failed) completed.error = download_failed_error(checkpoint.batch_id);
  completed.result = std::move(document);
  TELVO_TRY_VOID(commit_batch_task_update(service, checkpoint.batch_id, std::move(completed), sink));
  remove_partial_downloads(service, checkpoint);
  return {};
}

Result<void, LibraryCode> submit_delivery(LibraryDownloadService& service, DownloadCheckpoint& checkpoint,
                                          const TaskEventSink& sink) {
  if (!service.runtime) return unexpected(library_code("store_failed"));
  DeliveryTaskInput input{checkpoint.batch_id, checkpoint.product_id, checkpoint.files, service.library_root,
                          service.staging_root, service.copy_writes, service.library, service.clock};
  orchestrator::TaskSpec spec;
  spec.correlation_id = checkpoint.batch_id;
  spec.body = make_delivery_task_body(std::move(input));
  orchestrator::IdempotencyRequest idempotency{"library.adoptBatch", checkpoint.batch_id,
                                               write_checkpoint_json(checkpoint)};
  auto accepted = service.runtime->submit_task_idempotent(std::move(spec), std::move(idempotency));
  if (!accepted.has_value()) {
    // The task database's own refusals go up as their codes (orchestrator::task_journal_refusal_of_code).
    return unexpected(
        library_code(orchestrator::is_task_journal_refusal(accepted.error()) ? accepted.error().code : "store_failed"));
  }
  checkpoint.adoption_task_id = accepted->task_id;
  return save_download_checkpoint(service, checkpoint, sink);
}

// Copies the delivery task's file reports into the checkpoint and settles what it left open.
Result<void, LibraryCode> follow_delivery(LibraryDownloadService& service, DownloadCheckpoint& checkpoint,
                                          const TaskEventSink& sink) {
  const std::string& delivery_id = *checkpoint.adoption_task_id;
  auto delivery = service.tasks->load_task(delivery_id);
  if (!delivery.has_value() || !*delivery) return unexpected(library_code("store_failed"));
  const std::vector<DownloadFile> before = checkpoint.files;
  // The newest report of each file wins; earlier reads of this process are kept, so only the
  // events since are read.
  BatchReadMemo::Delivery& read = service.read_memo.deliveries[delivery_id];
  auto events = service.tasks->list_task_events_after(delivery_id, read.revision);
  if (!events.has_value()) return unexpected(library_code("store_failed"));
  for (orchestrator::TaskEvent& event : *events) {
    json::Value* reported = event.payload.is_object() ? event.payload.as_object().find("libraryFile") : nullptr;
    if (reported != nullptr) {
      auto file = deserialize_download_file(std::move(*reported));
      if (!file.has_value()) return unexpected(library_code("store_failed"));
      read.reports.insert_or_assign(file->downloadable_id, std::move(file).value());
    }
    read.revision = event.revision;
  }
  for (const auto& [id, file] : read.reports) {
    if (DownloadFile* target = find_file(checkpoint, id)) *target = file;
  }
  if (orchestrator::is_terminal_state((*delivery)->state)) {
    const bool cancelled = (*delivery)->state == TaskState::cancelled;
    for (DownloadFile& file : checkpoint.files) {
      if (!is_open_phase(file.phase)) continue;
      file.phase = cancelled ? FilePhase::cancelled : FilePhase::unconfirmed;
      if (cancelled) {
        file.error_code.reset();
      } else {
        file.error_code = kLibraryInspectionUnconfirmed;
      }
    }
  }
  if (checkpoint.files != before) TELVO_TRY_VOID(save_download_checkpoint(service, checkpoint, sink));
  return {};
}

Result<void, LibraryCode> advance_batch(LibraryDownloadService& service, DownloadCheckpoint& checkpoint,
                                        bool cancellation_requested, const TaskEventSink& sink) {
  if (!checkpoint.adoption_task_id) {
    auto& files = checkpoint.files;
    if (std::any_of(files.begin(), files.end(), [](const DownloadFile& f) {
          return f.phase == FilePhase::queued || f.phase == FilePhase::downloading;
        })) {
      return {};
    }
    const bool downloaded = std::any_of(files.begin(), files.end(),
                                        [](const DownloadFile& f) { return f.phase == FilePhase::downloaded; });
    if (downloaded && cancellation_requested) {
      for (DownloadFile& file : files) {
        if (file.phase == FilePhase::downloaded) file.phase = FilePhase::cancelled;
      }
      TELVO_TRY_VOID(save_download_checkpoint(service, checkpoint, sink));
    } else if (downloaded) {
      TELVO_TRY_VOID(submit_delivery(service, checkpoint, sink));
    }
  } else {
    TELVO_TRY_VOID(follow_delivery(service, checkpoint, sink));
  }
  return complete_if_settled(service, checkpoint, cancellation_requested, sink);
}

}  // namespace

Result<void, LibraryCode> check_batch_request(std::string_view schema_version, std::string_view batch_id) {
  if (schema_version != "0.1") return unexpected(library_code("invalid_params"));
  if (batch_id.size() < 18 || batch_id.size() > 117 || !batch_id.starts_with(kLibraryDownloadPrefix)) {
    return unexpected(library_code("invalid_params"));
  }
  const std::string_view suffix = batch_id.substr(kLibraryDownloadPrefix.size());
  if (!std::all_of(suffix.begin(), suffix.end(), is_batch_id_char)) return unexpected(library_code("invalid_params"));
  return {};
}

Result<void, LibraryCode> commit_batch_task_update(LibraryDownloadService& service, std::string_view task_id,
                                                   TaskUpdate update, const TaskEventSink& sink) {
  TELVO_TRY(StoredTask task, load_batch_task(service, task_id));
  auto event = service.tasks->commit_task_update(task_id, task.revision, service.clock->now_timestamp(), std::move(update));
  if (!event.has_value()) return unexpected(library_code("store_failed"));
  if (*event) sink(std::move(**event));
  return {};
}

Result<void, LibraryCode> save_download_checkpoint(LibraryDownloadService& service,
                                                   const DownloadCheckpoint& checkpoint, const TaskEventSink& sink) {
  auto written = json::to_value(checkpoint);
  if (!written.has_value()) return unexpected(library_code("invalid_params"));
  return publish_download_checkpoint(service, checkpoint.batch_id, TaskUpdate::Progress{std::move(written).value()}, sink);
}

Result<void, LibraryCode> publish_download_checkpoint(LibraryDownloadService& service, std::string_view task_id,
                                                     TaskUpdate::Progress progress, const TaskEventSink& sink) {
  return commit_batch_task_update(service, task_id, TaskUpdate(std::move(progress)), sink);
}

std::string write_checkpoint_json(const DownloadCheckpoint& checkpoint) {
  return json::to_compact_string(serialize_download_checkpoint(checkpoint));
}

Result<void, LibraryCode> adopt_download_batch(LibraryDownloadService& service, DownloadCheckpoint& checkpoint,
                                               const TaskEventSink& sink) {
  TELVO_TRY(StoredTask task, load_batch_task(service, checkpoint.batch_id));
  if (orchestrator::is_terminal_state(task.state)) {
    forget_batch_reads(service, checkpoint);
    return {};
  }
  return advance_batch(service, checkpoint, task.cancel_requested, sink);
}

Result<json::Value, LibraryCode> handle_library_download_request(LibraryDownloadService& service,
                                                                 LibraryDownloadMethod method, json::Value params,
                                                                 const TaskEventSink& sink) {
  auto mutations = lock_library_download_mutations(service);
  switch (method) {
    case LibraryDownloadMethod::begin: return begin_download(service, std::move(params), sink);
    case LibraryDownloadMethod::status: return download_status(service, std::move(params), sink);
    case LibraryDownloadMethod::observe: return observe_download(service, std::move(params), sink);
  }
  return unexpected(library_code("invalid_params"));
}

Result<void, LibraryCode> handle_library_download_command(LibraryDownloadService& service, std::string_view task_id,
                                                          const TaskEventSink& sink) {
  if (!is_library_download_task_id(task_id)) return {};
  auto mutations = lock_library_download_mutations(service);
  TELVO_TRY(DownloadCheckpoint checkpoint, read_batch_checkpoint(service, task_id));
  if (!service.is_interrupted(task_id)) {
    if (checkpoint.adoption_task_id && service.runtime) {
      (void)service.runtime->request_task_cancellation(*checkpoint.adoption_task_id);
    }
    return {};
  }
  TELVO_TRY(StoredTask task, load_batch_task(service, task_id));
  if (orchestrator::is_terminal_state(task.state) || !task.cancel_requested) return {};
  for (DownloadFile& file : checkpoint.files) {
    if (!is_open_phase(file.phase)) continue;
    if (checkpoint.adoption_task_id) {
      file.phase = FilePhase::unconfirmed;
      file.error_code = kLibraryInspectionUnconfirmed;
    } else {
      file.phase = FilePhase::cancelled;
    }
  }
  TELVO_TRY_VOID(save_download_checkpoint(service, checkpoint, sink));
  TaskUpdate::Completed completed;
  completed.state = TaskState::cancelled;
  TELVO_TRY_VOID(commit_batch_task_update(service, task_id, std::move(completed), sink));
  remove_partial_downloads(service, checkpoint);
  return {};
}

Result<void, LibraryCode> run_library_download_batch(LibraryDownloadService& service,
                                                     std::string_view correlation_id, const TaskEventSink& sink) {
  if (!is_library_download_task_id(correlation_id) || service.is_interrupted(correlation_id)) return {};
  auto mutations = lock_library_download_mutations(service);
  TELVO_TRY(DownloadCheckpoint checkpoint, read_batch_checkpoint(service, correlation_id));
  return adopt_download_batch(service, checkpoint, sink);
}

}  // namespace telvo::acquisition
