// Long because it holds one function per fixed error of six families, and the mappings of their
// services' code texts.
#include "provider_host/families/shared/acquisition_route_errors.hpp"

#include <array>

#include "bdl_store/library_records.hpp"
#include "orchestrator/tasks/runtime.hpp"

#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/route_request.hpp"

namespace telvo::provider_host {

namespace {

// "errors.{family}.{key}"
std::string key_of(std::string_view family, std::string_view key) {
  return "errors." + std::string(family) + "." + std::string(key);
}

RouteError make(std::string_view code, std::string_view family, std::string_view key, std::string_view category) {
  return RouteError{std::string(code), key_of(family, key), std::string(category)};
}

// A code that a service hands up as text, under its family's prefix.
RouteError relayed(std::string_view prefix, std::string_view code, std::string_view family, std::string_view key,
                   std::string_view category) {
  return RouteError{std::string(prefix) + std::string(code), key_of(family, key), std::string(category)};
}

}  // namespace

namespace route_errors {
RouteError catalog_unavailable() { return make(codes::catalog::kUnavailable, "catalog", "unavailable", "unavailable"); }
RouteError catalog_invalid_params() {
  return make(codes::catalog::kInvalidParams, "catalog", "invalidParams", "validation");
}
RouteError catalog_store_failed() { return make(codes::catalog::kStoreFailed, "catalog", "storeFailed", "internal"); }
RouteError catalog_product_not_found() {
  return make(codes::catalog::kProductNotFound, "catalog", "productNotFound", "validation");
}
RouteError catalog_unsupported_schema() {
  return make(codes::catalog::kUnsupportedSchema, "catalog", "unsupportedSchema", "validation");
}
RouteError catalog_not_a_library_page() {
  return make(codes::catalog::kNotALibraryPage, "catalog", "notALibraryPage", "validation");
}
RouteError catalog_invalid_product() {
  return make(codes::catalog::kInvalidProduct, "catalog", "invalidParams", "validation");
}
RouteError catalog_product_mismatch() {
  return make(codes::catalog::kProductMismatch, "catalog", "invalidParams", "validation");
}
RouteError download_unavailable() {
  return make(codes::download::kUnavailable, "download", "unavailable", "unavailable");
}
RouteError download_unsupported_schema() {
  return make(codes::download::kUnsupportedSchema, "download", "unsupportedSchema", "validation");
}
RouteError download_store_failed() {
  return make(codes::download::kStoreFailed, "download", "storeFailed", "internal");
}
RouteError download_not_retryable() {
  return make(codes::download::kNotRetryable, "download", "notRetryable", "conflict");
}
RouteError task_not_found() { return make(codes::task::kNotFound, "task", "notFound", "validation"); }
RouteError downloads_unavailable() {
  return make(codes::downloads::kUnavailable, "downloads", "unavailable", "unavailable");
}
RouteError downloads_invalid_params() {
  return make(codes::downloads::kInvalidParams, "downloads", "invalidParams", "validation");
}
RouteError downloads_store_failed() {
  return make(codes::warehouse::kStoreFailed, "warehouse", "storeFailed", "internal");
}
RouteError library_unavailable() {
  return make(codes::library::kUnavailable, "library", "downloadFailed", "unavailable");
}
RouteError warehouse_unavailable() {
  return make(codes::warehouse::kUnavailable, "warehouse", "unavailable", "unavailable");
}
RouteError warehouse_invalid_params() {
  return make(codes::warehouse::kInvalidParams, "warehouse", "invalidParams", "validation");
}
RouteError warehouse_store_failed() {
  return make(codes::warehouse::kStoreFailed, "warehouse", "storeFailed", "internal");
}
RouteError warehouse_entry_not_found() {
  return make(codes::warehouse::kEntryNotFound, "warehouse", "entryNotFound", "validation");
}
RouteError migration_invalid_params() {
  return make(codes::migration::kInvalidParams, "migration", "invalidParams", "validation");
}
RouteError migration_overlap() { return make(codes::migration::kOverlap, "migration", "overlap", "validation"); }
RouteError migration_stale() { return make(codes::migration::kStale, "migration", "stale", "validation"); }
}  // namespace route_errors

RouteError store_failure_of(RouteError failure, const bdl_store::BdlError& cause) {
  failure.retryable = bdl_store::is_store_busy(cause);
  return failure;
}

RouteError store_failure_of(RouteError failure, const orchestrator::TaskStoreError& cause) {
  failure.retryable = orchestrator::is_task_store_busy(cause);
  return failure;
}

RouteError catalog_sync_error(std::string_view code) {
  if (auto refusal = orchestrator::task_journal_refusal_of_code(code)) return route_error_of(*refusal);
  const bool busy = code == "store_busy";
  if (busy) code = "store_failed";
  RouteError error = relayed(codes::catalog::kPrefix, code, "catalog", "syncFailed",
                             code == "store_failed" ? "internal" : "validation");
  error.retryable = busy;
  return error;
}

RouteError catalog_search_error(std::string_view code) {
  return relayed(codes::catalog::kPrefix, code, "catalog", "unavailable", "validation");
}

RouteError library_handler_error(std::string_view code) {
  if (auto refusal = orchestrator::task_journal_refusal_of_code(code)) return route_error_of(*refusal);
  return relayed(codes::library::kPrefix, code, "library", "downloadFailed",
                 code == "store_failed" ? "internal" : "validation");
}

RouteError library_removal_error(std::string_view code) {
  if (auto refusal = orchestrator::task_journal_refusal_of_code(code)) return route_error_of(*refusal);
  std::string_view category = "validation";
  if (code == "file_busy" || code == "preview_changed" || code == "removal_conflict") category = "conflict";
  if (code == "store_failed" || code == "reference_read_failed") category = "internal";
  return relayed(codes::library::kPrefix, code, "library", "removalFailed", category);
}

RouteError library_invalid_params(std::string_view message_key) {
  return RouteError{std::string(codes::library::kInvalidParams), std::string(message_key), "validation"};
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
  return {std::string(codes::library::kPrefix) + std::string(code), std::string(key), std::string(category)};
}

}  // namespace

RouteError library_record_store_failed(LibraryRecordCommand command) {
  return RouteError{std::string(codes::library::kStoreFailed), std::string(library_record_message_key(command)),
                    "internal"};
}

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
  return store_failure_of(record_error_of("store_failed", key, "internal"), error);
}

}  // namespace telvo::provider_host
