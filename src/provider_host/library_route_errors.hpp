// The error tables of the "library." and "warehouse." route families (and of the group imports,
// which answer in the "migration" family): code, message key and category of every error these
// routes answer, and the mappings from the bare codes of the library services and the library
// database's refusals to them. Data only; the routes read these tables.
#pragma once

#include <string>
#include <string_view>

#include "bdl_store/bdl_error.hpp"
#include "core/json_value.hpp"

namespace telvo::provider_host {

struct RouteRequest;

// One route error: the whole code, the message key and the category text.
struct LibraryRouteError {
  std::string code;
  std::string_view message_key;
  std::string_view category;
};

// The error response of `error` for `request`, without parameters.
json::Value library_route_error_response(const RouteRequest& request, const LibraryRouteError& error);

// ---- "library." ----------------------------------------------------------------------------

inline constexpr std::string_view kLibraryDownloadFailedKey = "errors.library.downloadFailed";
inline constexpr std::string_view kLibraryMetadataFailedKey = "errors.library.metadataFailed";
inline constexpr std::string_view kLibraryRecordRemovalFailedKey = "errors.library.recordRemovalFailed";
inline constexpr std::string_view kLibraryRemovalFailedKey = "errors.library.removalFailed";

// "telvo.library.unavailable", downloadFailed, "unavailable".
LibraryRouteError library_unavailable_error();
// "telvo.library.invalid_params" under `message_key`, "validation".
LibraryRouteError library_invalid_params_error(std::string_view message_key);

// A bare code of the library query, the product view or the download handler.
LibraryRouteError library_view_code_error(std::string_view code);
// A bare code of the removal commands.
LibraryRouteError library_removal_code_error(std::string_view code);

// The library database commands whose answers the route maps.
enum class LibraryRecordCommand { remove_cards, remove_local_entries, entry_metadata };
// A refusal or failure of one of those commands.
LibraryRouteError library_record_error(LibraryRecordCommand command, const bdl_store::BdlError& error);
// The message key of a record command's own errors.
std::string_view library_record_message_key(LibraryRecordCommand command);

// ---- "warehouse." and "migration." ------------------------------------------------------------

LibraryRouteError warehouse_unavailable_error();
LibraryRouteError warehouse_invalid_params_error();
LibraryRouteError warehouse_store_failed_error();
LibraryRouteError warehouse_entry_not_found_error();

LibraryRouteError migration_invalid_params_error();
LibraryRouteError migration_overlap_error();
LibraryRouteError migration_stale_error();

}  // namespace telvo::provider_host
