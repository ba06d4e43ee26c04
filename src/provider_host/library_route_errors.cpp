#include "provider_host/library_route_errors.hpp"

#include <array>

#include "bdl_store/library_records.hpp"
#include "provider_host/dispatch.hpp"
#include "provider_host/frame_protocol.hpp"

namespace telvo::provider_host {

namespace {

using bdl_store::BdlErrorKind;

constexpr std::string_view kValidation = "validation";
constexpr std::string_view kConflict = "conflict";
constexpr std::string_view kInternal = "internal";
constexpr std::string_view kUnavailable = "unavailable";

// Removal codes whose category is not "validation".
struct CodeCategory {
  std::string_view code;
  std::string_view category;
};
constexpr std::array<CodeCategory, 5> kRemovalCategories = {{
    {"file_busy", kConflict},
    {"preview_changed", kConflict},
    {"removal_conflict", kConflict},
    {"store_failed", kInternal},
    {"reference_read_failed", kInternal},
}};

// The database's refusal reasons (InvalidEvent) that a record command answers under their own
// code; every other reason is "invalid_params".
struct RefusalRow {
  LibraryRecordCommand command;
  std::string_view reason;
  std::string_view category;
};
constexpr std::array<RefusalRow, 6> kRefusals = {{
    {LibraryRecordCommand::remove_cards, bdl_store::kCardNotFound, kValidation},
    {LibraryRecordCommand::remove_cards, bdl_store::kRecordConflict, kConflict},
    {LibraryRecordCommand::remove_local_entries, bdl_store::kRecordConflict, kConflict},
    {LibraryRecordCommand::remove_local_entries, bdl_store::kEntryNotLocal, kValidation},
    {LibraryRecordCommand::entry_metadata, bdl_store::kEntryNotLocal, kValidation},
    {LibraryRecordCommand::entry_metadata, bdl_store::kMetadataConflict, kConflict},
}};

// Missing items and products never observed, per command; other failures are "store_failed".
struct MissingRow {
  LibraryRecordCommand command;
  BdlErrorKind kind;
  std::string_view code;
};
constexpr std::array<MissingRow, 3> kMissing = {{
    {LibraryRecordCommand::remove_local_entries, BdlErrorKind::UnknownWarehouseItem, "entry_not_found"},
    {LibraryRecordCommand::entry_metadata, BdlErrorKind::UnknownProduct, "source_not_found"},
    {LibraryRecordCommand::entry_metadata, BdlErrorKind::UnknownWarehouseItem, "entry_not_found"},
}};

LibraryRouteError library_error(std::string_view code, std::string_view key, std::string_view category) {
  return {"telvo.library." + std::string(code), key, category};
}

}  // namespace

json::Value library_route_error_response(const RouteRequest& request, const LibraryRouteError& error) {
  return error_response(request.request_id, request.correlation_id, error.code, error.message_key, error.category);
}

LibraryRouteError library_unavailable_error() {
  return library_error("unavailable", kLibraryDownloadFailedKey, kUnavailable);
}

LibraryRouteError library_invalid_params_error(std::string_view message_key) {
  return library_error("invalid_params", message_key, kValidation);
}

LibraryRouteError library_view_code_error(std::string_view code) {
  return library_error(code, kLibraryDownloadFailedKey, code == "store_failed" ? kInternal : kValidation);
}

LibraryRouteError library_removal_code_error(std::string_view code) {
  std::string_view category = kValidation;
  for (const CodeCategory& row : kRemovalCategories) {
    if (row.code == code) category = row.category;
  }
  return library_error(code, kLibraryRemovalFailedKey, category);
}

std::string_view library_record_message_key(LibraryRecordCommand command) {
  return command == LibraryRecordCommand::entry_metadata ? kLibraryMetadataFailedKey : kLibraryRecordRemovalFailedKey;
}

LibraryRouteError library_record_error(LibraryRecordCommand command, const bdl_store::BdlError& error) {
  const std::string_view key = library_record_message_key(command);
  if (error.kind == BdlErrorKind::InvalidEvent) {
    for (const RefusalRow& row : kRefusals) {
      if (row.command == command && row.reason == error.text) return library_error(row.reason, key, row.category);
    }
    return library_error("invalid_params", key, kValidation);
  }
  for (const MissingRow& row : kMissing) {
    if (row.command == command && row.kind == error.kind) return library_error(row.code, key, kValidation);
  }
  return library_error("store_failed", key, kInternal);
}

LibraryRouteError warehouse_unavailable_error() {
  return {"telvo.warehouse.unavailable", "errors.warehouse.unavailable", kUnavailable};
}
LibraryRouteError warehouse_invalid_params_error() {
  return {"telvo.warehouse.invalid_params", "errors.warehouse.invalidParams", kValidation};
}
// Lower camel case, unlike the family's other codes: the routes' store failure is spelt so.
LibraryRouteError warehouse_store_failed_error() {
  return {"telvo.warehouse.storeFailed", "errors.warehouse.storeFailed", kInternal};
}
LibraryRouteError warehouse_entry_not_found_error() {
  return {"telvo.warehouse.entry_not_found", "errors.warehouse.entryNotFound", kValidation};
}

LibraryRouteError migration_invalid_params_error() {
  return {"telvo.migration.invalidParams", "errors.migration.invalidParams", kValidation};
}
LibraryRouteError migration_overlap_error() {
  return {"telvo.migration.overlap", "errors.migration.overlap", kValidation};
}
LibraryRouteError migration_stale_error() {
  return {"telvo.migration.stale", "errors.migration.stale", kValidation};
}

}  // namespace telvo::provider_host
