// The route errors of the acquisition families ("catalog.", "dependencies.", "library.",
// "download.", "downloads.", "warehouse." and the "migration" codes of group imports): each error
// is a fixed (code, message key, category) triple, answered without parameters. Services that
// report a bare code text are mapped here to their family's code, key and category.
//
// Constant tables and pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "bdl_store/bdl_error.hpp"
#include "orchestrator/tasks/task_store_error.hpp"
#include "core/json_value.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

// Fixed errors shared by the routes.
namespace route_errors {
// catalog (also the dependency routes)
RouteError catalog_unavailable();
RouteError catalog_invalid_params();
RouteError catalog_store_failed();
RouteError catalog_product_not_found();
RouteError catalog_unsupported_schema();
RouteError catalog_not_a_library_page();
RouteError catalog_invalid_product();   // an observed product page that does not read
RouteError catalog_product_mismatch();  // an observed page of another product
// download
RouteError download_unavailable();
RouteError download_unsupported_schema();
RouteError download_store_failed();
RouteError download_not_retryable();
RouteError task_not_found();
// downloads (its store failure is spelt in the warehouse family)
RouteError downloads_unavailable();
RouteError downloads_invalid_params();
RouteError downloads_store_failed();
// library
RouteError library_unavailable();
// warehouse
RouteError warehouse_unavailable();
RouteError warehouse_invalid_params();
RouteError warehouse_store_failed();  // "telvo.warehouse.storeFailed"
RouteError warehouse_entry_not_found();
// migration (group imports)
RouteError migration_invalid_params();
RouteError migration_overlap();
RouteError migration_stale();
}  // namespace route_errors

// A family's store failure `failure` caused by the library or task database error `cause`:
// retryable when another connection held the database (the stores' one retry rule).
RouteError store_failure_of(RouteError failure, const bdl_store::BdlError& cause);
RouteError store_failure_of(RouteError failure, const orchestrator::TaskStoreError& cause);

// A relayed failure of the library sync or orders page service: key "errors.catalog.syncFailed",
// "internal" for "store_failed", else "validation"; "store_busy" is "store_failed", retryable.
RouteError catalog_sync_error(std::string_view code);
// A relayed failure of the search service: key "errors.catalog.unavailable", "validation".
RouteError catalog_search_error(std::string_view code);

// A code text of the library query, product view or download handler: "telvo.library.{code}",
// key "errors.library.downloadFailed", "internal" for "store_failed", else "validation".
RouteError library_handler_error(std::string_view code);
// A code text of the removal commands: key "errors.library.removalFailed"; "conflict" for
// "file_busy", "preview_changed", "removal_conflict"; "internal" for "store_failed",
// "reference_read_failed"; else "validation".
RouteError library_removal_error(std::string_view code);
// "telvo.library.invalid_params", "validation", with the route's key (a full "errors.library." key).
RouteError library_invalid_params(std::string_view message_key);

// The message keys of the "library." routes.
inline constexpr std::string_view kLibraryDownloadFailedKey = "errors.library.downloadFailed";
inline constexpr std::string_view kLibraryMetadataFailedKey = "errors.library.metadataFailed";
inline constexpr std::string_view kLibraryRecordRemovalFailedKey = "errors.library.recordRemovalFailed";
inline constexpr std::string_view kLibraryRemovalFailedKey = "errors.library.removalFailed";

// The library database commands whose answers the "library." routes map.
enum class LibraryRecordCommand { remove_cards, remove_local_entries, entry_metadata };
// A refusal or failure of one of those commands.
RouteError library_record_error(LibraryRecordCommand command, const bdl_store::BdlError& error);
// The message key of a record command's own errors.
std::string_view library_record_message_key(LibraryRecordCommand command);
// "telvo.library.store_failed" with the command's message key, "internal".
RouteError library_record_store_failed(LibraryRecordCommand command);

}  // namespace telvo::provider_host
