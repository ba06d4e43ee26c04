#include "acquisition/booth_pages/catalog_sync.hpp"

#include <algorithm>
#include <cstdint>

#include "acquisition/booth_pages/catalog_error_codes.hpp"
#include "formats/html_document.hpp"
#include "acquisition/booth_pages/library_page.hpp"
#include "acquisition/records/library_sync_requests.hpp"
#include "bdl_store/library_page_writes.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "bdl_store/product_observations.hpp"
#include "core/ascii.hpp"
#include "core/json_codec.hpp"
#include "core/sha256.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "orchestrator/tasks/task_records.hpp"

namespace telvo::acquisition {

std::string_view sync_check_error_code(SyncCheckError error) {
  switch (error) {
    case SyncCheckError::InvalidParams:
      return "invalid_params";
    case SyncCheckError::NextPageUrlNotAllowed:
      return "next_page_url_not_allowed";
    case SyncCheckError::RunNotFound:
      return "run_not_found";
    case SyncCheckError::StoreFailed:
      return "store_failed";
  }
  return "store_failed";
}

Result<void, SyncCheckError> valid_sync_run_id(std::string_view schema_version,
                                               std::string_view run_id) {
  constexpr std::string_view kPrefix = "catalog-sync-";
  if (run_id.size() < kPrefix.size() || !run_id.starts_with(kPrefix) ||
      schema_version != kLibrarySyncSchemaVersion || run_id.size() < 14 || run_id.size() > 128) {
    return unexpected(SyncCheckError::InvalidParams);
  }
  for (char c : run_id.substr(kPrefix.size())) {
    const bool ok = core::is_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_';
    if (!ok) return unexpected(SyncCheckError::InvalidParams);
  }
  return {};
}

std::string library_page_url(LibraryType type, const BoothSettings& settings) {
  std::string url = "https://" + settings.accounts_host + "/library";
  if (type == LibraryType::Gifts) url += "/gifts";
  if (type == LibraryType::FreeDownloads) url += "/free_downloads";
  return url;
}

namespace {

// What a run's page receipts add up to.
struct ReceiptTotals {
  std::uint64_t parsed = 0;
  std::uint64_t upserted = 0;
  std::uint64_t rejected = 0;
};

ReceiptTotals sum_receipts(const std::vector<Receipt>& receipts) {
  ReceiptTotals totals;
  for (const Receipt& receipt : receipts) {
    totals.parsed += receipt.result.parsed_count;
    totals.upserted += receipt.result.upserted_count;
    totals.rejected += receipt.result.rejected_items.size();
  }
  return totals;
}

bool valid_page_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 4294967295ULL) return false;
  }
  return value != 0;
}

}  // namespace

Result<std::string, SyncCheckError> check_next_page_url(LibraryType type,
                                                        std::string_view previous_url,
                                                        std::string_view next_link,
                                                        const BoothSettings& settings) {
  std::string absolute;
  if (next_link.empty()) return unexpected(SyncCheckError::NextPageUrlNotAllowed);
  if (next_link.starts_with("https://")) {
    absolute = std::string(next_link);
  } else if (next_link.starts_with('/') && !next_link.starts_with("//")) {
    absolute = "https://" + settings.accounts_host + std::string(next_link);
  } else if (next_link.starts_with('?')) {
    absolute = std::string(previous_url.substr(0, previous_url.find('?'))) + std::string(next_link);
  } else {
    return unexpected(SyncCheckError::NextPageUrlNotAllowed);
  }
  const std::string prefix = library_page_url(type, settings) + "?page=";
  if (!absolute.starts_with(prefix) ||
      !valid_page_number(std::string_view(absolute).substr(prefix.size()))) {
    return unexpected(SyncCheckError::NextPageUrlNotAllowed);
  }
  return absolute;
}

Result<LibrarySyncCheckpoint, SyncCheckError> latest_sync_checkpoint(
    const std::vector<json::Value>& payloads_oldest_first) {
  for (auto it = payloads_oldest_first.rbegin(); it != payloads_oldest_first.rend(); ++it) {
    if (!it->is_object()) continue;
    const json::Value* operation = it->get("operation");
    if (operation == nullptr || !operation->is_string() ||
        operation->as_string() != kLibrarySyncOperation) {
      continue;
    }
    auto checkpoint = json::from_value<LibrarySyncCheckpoint>(*it);
    if (!checkpoint.has_value()) return unexpected(SyncCheckError::StoreFailed);
    return std::move(*checkpoint);
  }
  return unexpected(SyncCheckError::RunNotFound);
}

Result<LibrarySyncCheckpoint, SyncCheckError> read_sync_checkpoint(orchestrator::SqliteTaskStore& store,
                                                                   std::string_view run_id) {
  auto events = store.list_task_events_after(run_id, 0);
  if (!events.has_value()) return unexpected(SyncCheckError::StoreFailed);
  std::vector<json::Value> payloads;
  payloads.reserve(events->size());
  for (auto& event : *events) payloads.push_back(std::move(event.payload));
  return latest_sync_checkpoint(payloads);
}

Result<json::Value, SyncCheckError> read_sync_run_state(orchestrator::SqliteTaskStore& store,
                                                        const LibrarySyncCheckpoint& checkpoint,
                                                        bool inspect_required) {
  auto task = store.load_task(checkpoint.run_id);
  if (!task.has_value()) return unexpected(SyncCheckError::StoreFailed);
  if (!task->has_value()) return unexpected(SyncCheckError::RunNotFound);
  const orchestrator::StoredTask& row = **task;

  const ReceiptTotals totals = sum_receipts(checkpoint.receipts);
  json::Array types;
  for (LibraryType type : checkpoint.library_types) types.emplace_back(library_type_name(type));
  json::Array completed;
  for (LibraryType type : collect_completed_library_types(checkpoint.receipts)) {
    completed.emplace_back(library_type_name(type));
  }
  json::Value next_page = nullptr;
  if (!checkpoint.receipts.empty() && checkpoint.receipts.back().result.next_page_url) {
    next_page = *checkpoint.receipts.back().result.next_page_url;
  }
  json::Value error_code = nullptr;
  if (row.error) error_code = row.error->code;

  json::Object status;
  status.insert("schemaVersion", std::string(kLibrarySyncSchemaVersion));
  status.insert("runId", checkpoint.run_id);
  status.insert("taskId", checkpoint.run_id);
  status.insert("revision", row.revision);
  status.insert("state", orchestrator::task_state_name(row.state));
  status.insert("cancellationRequested", row.cancel_requested);
  status.insert("recoveryDisposition", inspect_required ? "inspect_required" : "none");
  status.insert("libraryTypes", std::move(types));
  status.insert("completedLibraryTypes", std::move(completed));
  status.insert("pages", static_cast<std::uint64_t>(checkpoint.receipts.size()));
  status.insert("parsedCount", totals.parsed);
  status.insert("upsertedCount", totals.upserted);
  status.insert("rejectedCount", totals.rejected);
  status.insert("nextPageUrl", std::move(next_page));
  status.insert("errorCode", std::move(error_code));
  return json::Value(std::move(status));
}

namespace {

using orchestrator::StoredTask;
using orchestrator::TaskState;
using orchestrator::TaskUpdate;
using SyncCode = std::string;

Unexpected<SyncCode> sync_failure(std::string_view code) { return unexpected(SyncCode(code)); }
Unexpected<SyncCode> sync_failure(SyncCheckError error) { return unexpected(SyncCode(sync_check_error_code(error))); }

template <typename T>
Result<T, SyncCode> read_sync_params(json::Value params) {
  auto read = json::from_value<T>(std::move(params));
  if (!read.has_value()) return sync_failure("invalid_params");
  return std::move(read).value();
}

Result<void, SyncCode> check_run(std::string_view schema_version, std::string_view run_id) {
  if (!valid_sync_run_id(schema_version, run_id).has_value()) return sync_failure("invalid_params");
  return {};
}

Result<LibrarySyncCheckpoint, SyncCode> checkpoint_of(orchestrator::SqliteTaskStore& tasks, std::string_view run_id) {
  auto checkpoint = read_sync_checkpoint(tasks, run_id);
  if (!checkpoint.has_value()) return sync_failure(checkpoint.error());
  return std::move(checkpoint).value();
}

Result<json::Value, SyncCode> status_of(orchestrator::SqliteTaskStore& tasks, const LibrarySyncCheckpoint& checkpoint,
                                        bool inspect_required) {
  auto status = read_sync_run_state(tasks, checkpoint, inspect_required);
  if (!status.has_value()) return sync_failure(status.error());
  return std::move(status).value();
}

Result<StoredTask, SyncCode> run_task(orchestrator::SqliteTaskStore& tasks, std::string_view run_id) {
  auto task = tasks.load_task(run_id);
  if (!task.has_value()) return sync_failure("store_failed");
  if (!*task) return sync_failure("run_not_found");
  return std::move(**task);
}

Result<void, SyncCode> apply_sync_run_update(orchestrator::SqliteTaskStore& tasks, std::string_view run_id,
                                             std::string_view now, TaskUpdate update, const TaskEventSink& sink) {
  TELVO_TRY(StoredTask task, run_task(tasks, run_id));
  auto event = tasks.commit_task_update(run_id, task.revision, now, std::move(update));
  if (!event.has_value()) return sync_failure("store_failed");
  if (*event) sink(std::move(**event));
  return {};
}

json::Value checkpoint_value(const LibrarySyncCheckpoint& checkpoint) {
  return core::cant_fail(json::to_value(checkpoint), "a library sync checkpoint always writes");
}

// The types that hold a receipt without a next page, in receipt order.
std::size_t complete_type_count(const LibrarySyncCheckpoint& checkpoint) {
  std::size_t count = 0;
  for (LibraryType type : checkpoint.library_types) {
    const auto completed = collect_completed_library_types(checkpoint.receipts);
    if (std::find(completed.begin(), completed.end(), type) != completed.end()) ++count;
  }
  return count;
}

Result<json::Value, SyncCode> begin_sync(orchestrator::SqliteTaskStore& tasks, json::Value params, std::string_view now,
                                         bool inspect_required, const TaskEventSink& sink) {
  TELVO_TRY(LibrarySyncBegin request, read_sync_params<LibrarySyncBegin>(std::move(params)));
  TELVO_TRY_VOID(check_run(request.schema_version, request.run_id));
  const auto& types = request.library_types;
  if (types.empty() || types.size() > 3) return sync_failure("invalid_params");
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (std::find(types.begin() + static_cast<std::ptrdiff_t>(i) + 1, types.end(), types[i]) != types.end()) {
      return sync_failure("invalid_params");
    }
  }
  auto existing = tasks.load_task(request.run_id);
  if (!existing.has_value()) return sync_failure("store_failed");
  if (*existing) {
    TELVO_TRY(LibrarySyncCheckpoint checkpoint, checkpoint_of(tasks, request.run_id));
    if (checkpoint.library_types != types) return sync_failure("run_conflict");
    return status_of(tasks, checkpoint, inspect_required);
  }
  auto inserted = tasks.insert_task_with_accepted_event({request.run_id, request.run_id, std::string(now)});
  if (!inserted.has_value()) {
    return sync_failure(orchestrator::task_store_failure_code(inserted.error(), "store_failed"));
  }
  sink(std::move(inserted->event));
  LibrarySyncCheckpoint checkpoint{std::string(kLibrarySyncSchemaVersion), std::string(kLibrarySyncOperation),
                                   request.run_id, types, {}};
  for (TaskState state : {TaskState::preparing, TaskState::running}) {
    TELVO_TRY_VOID(apply_sync_run_update(tasks, request.run_id, now,
                                         TaskUpdate::StateChanged{checkpoint_value(checkpoint), state}, sink));
  }
  return status_of(tasks, checkpoint, false);
}

Result<json::Value, SyncCode> sync_status(orchestrator::SqliteTaskStore& tasks, json::Value params,
                                          bool inspect_required) {
  TELVO_TRY(LibrarySyncStatus request, read_sync_params<LibrarySyncStatus>(std::move(params)));
  TELVO_TRY_VOID(check_run(request.schema_version, request.run_id));
  TELVO_TRY(LibrarySyncCheckpoint checkpoint, checkpoint_of(tasks, request.run_id));
  return status_of(tasks, checkpoint, inspect_required);
}

// Records every item of the page in one durable commit; an item whose data the store refuses is
// listed, never fatal. A store that cannot write fails the page ("store_busy" while another
// connection holds it, else "store_failed"): no receipt is made, so the page is taken again.
Result<PageResult, SyncCode> record_page_items(bdl_store::BdlStore& library, const LibrarySyncPage& page,
                                               const LibraryPage& parsed, const std::string& content_hash,
                                               const BoothSettings& settings) {
  PageResult result{std::string(kLibrarySyncSchemaVersion), page.source_url, parsed.items.size(), 0, {},
                    parsed.next_page_url, false};
  const std::string type_name(library_type_name(page.library_type));
  std::vector<bdl_store::PageItemWrite> writes;
  writes.reserve(parsed.items.size());
  for (const LibraryPageItem& item : parsed.items) {
    writes.push_back({build_catalog_observation_from_item(item, content_hash, page.fetched_at, page.run_id, type_name,
                                                          settings),
                      downloadable_captures(item)});
  }
  auto outcomes = bdl_store::record_library_page_items(library, writes, page.fetched_at, page.run_id, type_name);
  if (!outcomes.has_value()) return sync_failure(bdl_store::is_store_busy(outcomes.error()) ? "store_busy" : "store_failed");
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const bdl_store::PageItemOutcome& outcome = (*outcomes)[i];
    if (!outcome.observation_stored) {
      result.rejected_items.push_back({i, std::string(kCatalogInvalidObservation), "Product observation was rejected"});
      continue;
    }
    if (!outcome.downloadables_stored) {
      result.rejected_items.push_back(
          {i, std::string(kCatalogDownloadablesCaptureFailed), "Downloadable observation could not be persisted"});
    }
    ++result.upserted_count;
  }
  return result;
}

Result<json::Value, SyncCode> ingest_page(orchestrator::SqliteTaskStore& tasks, bdl_store::BdlStore& library,
                                          json::Value params, std::string_view now, bool inspect_required,
                                          const TaskEventSink& sink, const BoothSettings& settings) {
  TELVO_TRY(LibrarySyncPage page, read_sync_params<LibrarySyncPage>(std::move(params)));
  TELVO_TRY_VOID(check_run(page.schema_version, page.run_id));
  if (page.html.empty() || page.fetched_at.empty() || page.page_number < 1 || page.page_number > 50) {
    return sync_failure("invalid_params");
  }
  TELVO_TRY(LibrarySyncCheckpoint checkpoint, checkpoint_of(tasks, page.run_id));
  TELVO_TRY(StoredTask task, run_task(tasks, page.run_id));
  const std::string page_hash = core::sha256_hex(page.html);

  if (page.page_number <= checkpoint.receipts.size()) {
    const Receipt& receipt = checkpoint.receipts[page.page_number - 1];
    if (receipt.page_hash != page_hash || receipt.library_type != page.library_type ||
        receipt.source_url != page.source_url) {
      return sync_failure("page_conflict");
    }
    PageResult again = receipt.result;
    again.cancellation_requested = task.cancel_requested;
    return json::to_value(again).value();
  }
  if (orchestrator::is_terminal_state(task.state)) return sync_failure("run_terminal");
  // A run left active by an earlier process still answers its repeated pages, but takes no new one.
  if (inspect_required) return sync_failure("inspect_required");
  if (task.cancel_requested) return sync_failure("cancelled");
  const std::size_t complete = complete_type_count(checkpoint);
  if (complete >= checkpoint.library_types.size()) return sync_failure("run_complete");
  if (page.page_number != checkpoint.receipts.size() + 1 || page.library_type != checkpoint.library_types[complete]) {
    return sync_failure("page_out_of_order");
  }
  std::string expected;
  if (checkpoint.receipts.empty() || checkpoint.receipts.back().library_type != page.library_type) {
    expected = library_page_url(page.library_type, settings) + "?page=1";
  } else {
    const Receipt& last = checkpoint.receipts.back();
    auto next = check_next_page_url(page.library_type, last.source_url, last.result.next_page_url.value_or(""), settings);
    if (!next.has_value()) return sync_failure(next.error());
    expected = std::move(next).value();
  }
  if (page.source_url != expected) return sync_failure("page_out_of_order");

  const formats::HtmlDocument document(page.html);
  std::optional<LibraryPage> parsed;
  if (!looks_like_item_page(document)) parsed = parse_library_page(document, settings);
  if (!parsed) return sync_failure("not_a_library_page");
  // Observations carry the prefixed digest the library database requires; receipts the bare one.
  TELVO_TRY(PageResult result,
            record_page_items(library, page, *parsed, std::string(core::kSha256Prefix) + page_hash, settings));
  checkpoint.receipts.push_back({page.library_type, page.source_url, page_hash, result});
  TELVO_TRY_VOID(apply_sync_run_update(tasks, page.run_id, now, TaskUpdate::Progress{checkpoint_value(checkpoint)}, sink));
  return json::to_value(result).value();
}

bool valid_sync_error_code(std::string_view code) {
  if (code.empty() || code.size() > 128) return false;
  return std::all_of(code.begin(), code.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || core::is_digit(c) || c == '_' || c == '.'; });
}

Result<json::Value, SyncCode> finish_sync(orchestrator::SqliteTaskStore& tasks, json::Value params,
                                          std::string_view now, bool inspect_required, const TaskEventSink& sink) {
  if (const json::Value* code = params.is_object() ? params.get("errorCode") : nullptr; code && code->is_null()) {
    return sync_failure("invalid_params");
  }
  TELVO_TRY(LibrarySyncFinish request, read_sync_params<LibrarySyncFinish>(std::move(params)));
  TELVO_TRY_VOID(check_run(request.schema_version, request.run_id));
  if (request.error_code && !valid_sync_error_code(*request.error_code)) return sync_failure("invalid_params");
  if (request.outcome == LibrarySyncOutcome::completed && request.error_code) return sync_failure("invalid_params");
  if (request.outcome == LibrarySyncOutcome::failed && !request.error_code) return sync_failure("invalid_params");

  TELVO_TRY(LibrarySyncCheckpoint checkpoint, checkpoint_of(tasks, request.run_id));
  TELVO_TRY(StoredTask task, run_task(tasks, request.run_id));
  if (orchestrator::is_terminal_state(task.state)) return status_of(tasks, checkpoint, inspect_required);
  if (inspect_required) return sync_failure("inspect_required");

  const ReceiptTotals totals = sum_receipts(checkpoint.receipts);
  TaskUpdate::Completed completed;
  if (request.outcome == LibrarySyncOutcome::cancelled || task.cancel_requested) {
    completed.state = TaskState::cancelled;
  } else if (request.outcome == LibrarySyncOutcome::completed) {
    if (collect_completed_library_types(checkpoint.receipts) != checkpoint.library_types) {
      return sync_failure("run_incomplete");
    }
    completed.state = totals.rejected > 0 ? TaskState::succeeded_with_warnings : TaskState::succeeded;
  } else {
    completed.state = TaskState::failed;
    const std::string cause = request.error_code.value_or("page_limit_reached");
    core::AppErrorV1 error = core::new_app_error(
        std::string(cause == "sign_in_redirect" ? kCatalogSignInRequired : kCatalogSyncFailed),
        core::ErrorCategory::validation, "errors.catalog.syncFailed", request.run_id);
    error.recoverable = false;
    error.retryable = false;
    error = core::app_error_with_param(std::move(error), "cause", cause);
    error = core::app_error_with_param(std::move(error), "pages", static_cast<std::uint64_t>(checkpoint.receipts.size()));
    error = core::app_error_with_param(std::move(error), "parsedCount", totals.parsed);
    error = core::app_error_with_param(std::move(error), "upsertedCount", totals.upserted);
    error = core::app_error_with_param(std::move(error), "rejectedCount", totals.rejected);
    completed.error = std::move(error);
  }
  TELVO_TRY(json::Value result, status_of(tasks, checkpoint, false));
  json::Object& fields = result.as_object();
  fields.set("state", json::Value(orchestrator::task_state_name(completed.state)));
  fields.set("revision", json::Value(task.revision + 1));
  fields.set("errorCode", completed.error ? json::Value(completed.error->code) : json::Value());
  completed.result = std::move(result);
  TELVO_TRY_VOID(apply_sync_run_update(tasks, request.run_id, now, std::move(completed), sink));
  return status_of(tasks, checkpoint, false);
}

}  // namespace

Result<json::Value, std::string> handle_library_sync_request(orchestrator::SqliteTaskStore& tasks,
                                                             bdl_store::BdlStore& library, LibrarySyncMethod method,
                                                             json::Value params, std::string_view now,
                                                             bool inspect_required, const TaskEventSink& sink,
                                                             const BoothSettings& settings) {
  switch (method) {
    case LibrarySyncMethod::begin: return begin_sync(tasks, std::move(params), now, inspect_required, sink);
    case LibrarySyncMethod::status: return sync_status(tasks, std::move(params), inspect_required);
    case LibrarySyncMethod::ingest_page:
      return ingest_page(tasks, library, std::move(params), now, inspect_required, sink, settings);
    case LibrarySyncMethod::finish: return finish_sync(tasks, std::move(params), now, inspect_required, sink);
  }
  return sync_failure("invalid_params");
}

}  // namespace telvo::acquisition
