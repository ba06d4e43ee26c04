#include "acquisition/catalog_sync.hpp"

#include <cstdint>

#include "core/json_codec.hpp"
#include "orchestrator/sqlite_task_store.hpp"
#include "orchestrator/task_records.hpp"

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
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == ':' || c == '_';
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

  std::uint64_t parsed = 0;
  std::uint64_t upserted = 0;
  std::uint64_t rejected = 0;
  for (const Receipt& receipt : checkpoint.receipts) {
    parsed += receipt.result.parsed_count;
    upserted += receipt.result.upserted_count;
    rejected += receipt.result.rejected_items.size();
  }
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
  status.insert("parsedCount", parsed);
  status.insert("upsertedCount", upserted);
  status.insert("rejectedCount", rejected);
  status.insert("nextPageUrl", std::move(next_page));
  status.insert("errorCode", std::move(error_code));
  return json::Value(std::move(status));
}

}  // namespace telvo::acquisition
