// The five removal methods of the library family: "library.removalPreview",
// "library.removeFiles", "library.removalStatus", "library.pendingRemovals" and
// "library.resolveRemoval". The method is resolved by the family's binding, which binds each name
// to its LibraryRemovalMethod; nothing here reads its name. The answer is the response value as
// it is; a failure is a bare code text that the library routes turn into their error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "acquisition/library_views/library_maintenance.hpp"
#include "acquisition/records/removal_records.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::acquisition {

// The removal method a request names.
enum class LibraryRemovalMethod : std::uint8_t { preview, remove_files, status, pending, resolve };

Result<json::Value, std::string> handle_library_removal_request(
    LibraryRemovalMethod method, json::Value params, const LibraryMaintenanceContext& context);

// "library-removal-" and 1 to 100 of [A-Za-z0-9-.:_].
bool is_valid_removal_id(std::string_view id);

bool remove_requests_equal(const RemoveRequest& a, const RemoveRequest& b);
bool removal_targets_equal(const RemovalTarget& a, const RemovalTarget& b);
bool plan_refers_to_target(std::span<const PlannedFile> files, const RemovalTarget& target);

}  // namespace telvo::acquisition
