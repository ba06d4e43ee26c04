// The "warehouse." route family and the import routes it shares with the "library." family:
// listing and inspecting warehouse entries, their artifact modes, and the routes that start
// warehouse tasks (imports, group imports, adoption of downloads, VPM generation, deletion of
// originals) and answer with the task's receipt. Frame loop thread; the group import reads file
// metadata synchronously before it answers.
#pragma once

#include <string>
#include <string_view>

#include "core/json_value.hpp"

namespace telvo::provider_host {

struct AcquisitionService;
struct RouteRequest;

json::Value handle_warehouse_request(const AcquisitionService& service, const RouteRequest& request);

// "warehouse.import" (library_form false) and "library.importFolders" / "library.importPaths"
// (library_form true, after the library family's own checks).
json::Value handle_source_import_request(const AcquisitionService& service, const RouteRequest& request,
                                         bool library_form);

// "library.importGroups", after the library family's own checks.
json::Value handle_group_import_request(const AcquisitionService& service, const RouteRequest& request);

// Whether two absolute source paths name the same path: their "/"-separated components are equal,
// ignoring empty components (repeated or trailing "/") and "." components. "\" belongs to a name.
bool same_source_path(std::string_view a, std::string_view b);

}  // namespace telvo::provider_host
