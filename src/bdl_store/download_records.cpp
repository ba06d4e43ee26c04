#include "bdl_store/download_records.hpp"

#include <array>
#include <utility>

#include "core/json_codec.hpp"

namespace telvo::bdl_store {

TELVO_JSON_ENUM(DownloadEventKind, "download.started", "download.progress", "download.interrupted",
                "download.completed", "download.cancelled", "download.failed")
TELVO_JSON_ENUM(DownloadFailureKind, "policy", "unknown")

TELVO_JSON_RECORD(DownloadEventV01, "DownloadEventV01", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"), field<&R::kind>("kind"),
                  field<&R::download_id>("downloadId"), field<&R::attempt>("attempt"),
                  field<&R::source_url>("sourceUrl"),
                  field<&R::initiated_from_page_url>("initiatedFromPageUrl"),
                  field<&R::url_chain>("urlChain"),
                  field<&R::suggested_file_name>("suggestedFileName"),
                  field<&R::stored_path>("storedPath"), field<&R::expected_bytes>("expectedBytes"),
                  field<&R::received_bytes>("receivedBytes"), field<&R::resumable>("resumable"),
                  field<&R::failure_kind>("failureKind"), field<&R::occurred_at>("occurredAt"))

TELVO_JSON_RECORD(CompletedDownloadRow, "CompletedDownloadRow", refuse_unknown,
                  field<&R::download_id>("downloadId"), field<&R::source_url>("sourceUrl"),
                  field<&R::suggested_file_name>("suggestedFileName"),
                  field<&R::received_bytes>("receivedBytes"),
                  field<&R::completed_at>("completedAt"),
                  field<&R::adopted_warehouse_item_ids>("adoptedWarehouseItemIds"))

namespace {

constexpr std::array<std::string_view, 6> kStoredKinds = {"started",   "progress",  "interrupted",
                                                          "completed", "cancelled", "failed"};
constexpr std::array<std::string_view, 6> kKindNames = {"Started",   "Progress",  "Interrupted",
                                                        "Completed", "Cancelled", "Failed"};

}  // namespace

std::string_view stored_download_event_kind(DownloadEventKind kind) {
  return kStoredKinds[static_cast<std::size_t>(kind)];
}

std::optional<DownloadEventKind> parse_stored_download_event_kind(std::string_view text) {
  for (std::size_t i = 0; i < kStoredKinds.size(); ++i) {
    if (kStoredKinds[i] == text) return static_cast<DownloadEventKind>(i);
  }
  return std::nullopt;
}

std::string_view download_event_kind_name(DownloadEventKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::string_view download_failure_kind_text(DownloadFailureKind kind) {
  return json::enum_name(kind);
}

Result<DownloadEventV01, json::ReadError> deserialize_download_event_v01_from_value(
    json::Value value) {
  return json::from_value<DownloadEventV01>(std::move(value));
}

StoredDownloadEvent stored_event_of(const DownloadEventV01& event, std::int64_t event_id) {
  StoredDownloadEvent stored;
  stored.event_id = event_id;
  stored.download_id = event.download_id;
  stored.attempt = event.attempt;
  stored.kind = event.kind;
  stored.source_url = event.source_url;
  stored.initiated_from_page_url = event.initiated_from_page_url;
  stored.url_chain = event.url_chain;
  stored.suggested_file_name = event.suggested_file_name;
  stored.stored_path = event.stored_path;
  stored.expected_bytes = event.expected_bytes;
  stored.received_bytes = event.received_bytes;
  stored.resumable = event.resumable;
  stored.failure_kind = event.failure_kind;
  stored.occurred_at = event.occurred_at;
  return stored;
}

}  // namespace telvo::bdl_store
