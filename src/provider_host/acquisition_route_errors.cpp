#include "provider_host/acquisition_route_errors.hpp"

#include <array>

#include "bdl_store/library_records.hpp"

#include "provider_host/dispatch.hpp"
#include "provider_host/frame_protocol.hpp"

namespace telvo::provider_host {

namespace {

RouteError make(std::string_view family, std::string_view code, std::string_view key, std::string_view category) {
  return RouteError{"telvo." + std::string(family) + "." + std::string(code),
                    "errors." + std::string(family) + "." + std::string(key), std::string(category)};
}

}  // namespace

namespace route_errors {
RouteError catalog_unavailable() { return make("catalog", "unavailable", "unavailable", "unavailable"); }
RouteError catalog_invalid_params() { return make("catalog", "invalid_params", "invalidParams", "validation"); }
RouteError catalog_store_failed() { return make("catalog", "store_failed", "storeFailed", "internal"); }
RouteError catalog_product_not_found() {
  return make("catalog", "product_not_found", "productNotFound", "validation");
}
RouteError catalog_unsupported_schema() {
  return make("catalog", "unsupported_schema", "unsupportedSchema", "validation");
}
RouteError catalog_not_a_library_page() {
  return make("catalog", "not_a_library_page", "notALibraryPage", "validation");
}
RouteError download_unavailable() { return make("download", "unavailable", "unavailable", "unavailable"); }
RouteError download_unsupported_schema() {
  return make("download", "unsupported_schema", "unsupportedSchema", "validation");
}
RouteError download_store_failed() { return make("download", "store_failed", "storeFailed", "internal"); }
RouteError download_not_retryable() { return make("download", "not_retryable", "notRetryable", "conflict"); }
RouteError task_not_found() { return make("task", "not_found", "notFound", "validation"); }
RouteError downloads_unavailable() { return make("downloads", "unavailable", "unavailable", "unavailable"); }
RouteError downloads_invalid_params() { return make("downloads", "invalid_params", "invalidParams", "validation"); }
RouteError downloads_store_failed() { return make("warehouse", "store_failed", "storeFailed", "internal"); }
RouteError library_unavailable() { return make("library", "unavailable", "downloadFailed", "unavailable"); }
RouteError warehouse_unavailable() { return make("warehouse", "unavailable", "unavailable", "unavailable"); }
RouteError warehouse_invalid_params() { return make("warehouse", "invalid_params", "invalidParams", "validation"); }
RouteError warehouse_store_failed() { return make("warehouse", "storeFailed", "storeFailed", "internal"); }
RouteError warehouse_entry_not_found() {
  return make("warehouse", "entry_not_found", "entryNotFound", "validation");
}
RouteError migration_invalid_params() { return make("migration", "invalidParams", "invalidParams", "validation"); }
RouteError migration_overlap() { return make("migration", "overlap", "overlap", "validation"); }
RouteError migration_stale() { return make("migration", "stale", "stale", "validation"); }
RouteError unknown_method() { return make("provider", "unknown_method", "unknownMethod", "validation"); }
}  // namespace route_errors

RouteError catalog_error_for_code(std::string_view code, std::string_view category) {
  return make("catalog", code, code == "store_failed" ? "storeFailed" : "invalidParams", category);
}

RouteError catalog_sync_error(std::string_view code) {
  return make("catalog", code, "syncFailed", code == "store_failed" ? "internal" : "validation");
}

RouteError catalog_search_error(std::string_view code) { return make("catalog", code, "unavailable", "validation"); }

RouteError library_handler_error(std::string_view code) {
  return make("library", code, "downloadFailed", code == "store_failed" ? "internal" : "validation");
}

RouteError library_removal_error(std::string_view code) {
  std::string_view category = "validation";
  if (code == "file_busy" || code == "preview_changed" || code == "removal_conflict") category = "conflict";
  if (code == "store_failed" || code == "reference_read_failed") category = "internal";
  return make("library", code, "removalFailed", category);
}

RouteError library_invalid_params(std::string_view message_key) {
  return RouteError{"telvo.library.invalid_params", std::string(message_key), "validation"};
}

json::Value route_error_response(const RouteRequest& request, const RouteError& error) {
  return error_response(request.request_id, request.correlation_id, error.code, error.message_key, error.category);
}

json::Value route_operation_response(const RouteRequest& request, json::Value result) {
  return operation_response(request.request_id, request.method, std::move(result));
}

namespace {

// The database's refusal reasons (InvalidEvent) that a record command answers under their own
// code; every other reason is "invalid_params".
struct RefusalRow {
  LibraryRecordCommand command;
  std::string_view reason;
  std::string_view category;
};
constexpr std::array<RefusalRow, 6> kRefusals = {{
    {LibraryRecordCommand::remove_cards, bdl_store::kCardNotFound, "validation"},
    {LibraryRecordCommand::remove_cards, bdl_store::kRecordConflict, "conflict"},
    {LibraryRecordCommand::remove_local_entries, bdl_store::kRecordConflict, "conflict"},
    {LibraryRecordCommand::remove_local_entries, bdl_store::kEntryNotLocal, "validation"},
    {LibraryRecordCommand::entry_metadata, bdl_store::kEntryNotLocal, "validation"},
    {LibraryRecordCommand::entry_metadata, bdl_store::kMetadataConflict, "conflict"},
}};

// Missing items and products never observed, per command; other failures are "store_failed".
struct MissingRow {
  LibraryRecordCommand command;
  bdl_store::BdlErrorKind kind;
  std::string_view code;
};
constexpr std::array<MissingRow, 3> kMissing = {{
    {LibraryRecordCommand::remove_local_entries, bdl_store::BdlErrorKind::UnknownWarehouseItem, "entry_not_found"},
    {LibraryRecordCommand::entry_metadata, bdl_store::BdlErrorKind::UnknownProduct, "source_not_found"},
    {LibraryRecordCommand::entry_metadata, bdl_store::BdlErrorKind::UnknownWarehouseItem, "entry_not_found"},
}};

RouteError record_error_of(std::string_view code, std::string_view key, std::string_view category) {
  return {"telvo.library." + std::string(code), std::string(key), std::string(category)};
}

}  // namespace

std::string_view library_record_message_key(LibraryRecordCommand command) {
  return command == LibraryRecordCommand::entry_metadata ? kLibraryMetadataFailedKey : kLibraryRecordRemovalFailedKey;
}

RouteError library_record_error(LibraryRecordCommand command, const bdl_store::BdlError& error) {
  const std::string_view key = library_record_message_key(command);
  if (error.kind == bdl_store::BdlErrorKind::InvalidEvent) {
    for (const RefusalRow& row : kRefusals) {
      if (row.command == command && row.reason == error.text) return record_error_of(row.reason, key, row.category);
    }
    return record_error_of("invalid_params", key, "validation");
  }
  for (const MissingRow& row : kMissing) {
    if (row.command == command && row.kind == error.kind) return record_error_of(row.code, key, "validation");
  }
  return record_error_of("store_failed", key, "internal");
}

}  // namespace telvo::provider_host
