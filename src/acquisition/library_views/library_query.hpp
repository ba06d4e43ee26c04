// The library query ("library.list"): every library product and local warehouse entry as one
// row, narrowed by the request's selections, optionally sorted, one page of them with the total
// and the category facet. Reads only, everything afresh for each request; keeps nothing between
// requests.
//
// Runs on the calling thread; takes the library checks lock only while copies are attributed.
#pragma once

#include <string>

#include "acquisition/library_views/library_query_rows.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::acquisition {

// The LibraryQueryResult {schemaVersion, total, offset, limit, sourceCategories, items
// [, vn3Counts]}, or the bare code "invalid_params" / "store_failed".
// Filters, sorts and cuts over key rows and writes full rows for the page only.
Result<json::Value, std::string> handle_library_query(const LibraryQuerySources& sources, json::Value params);

// The same answer from every row written in full (the use and VN3 views need whole rows; kept
// beside the paged form as the reference it is compared with).
Result<json::Value, std::string> handle_library_query_all_rows(const LibraryQuerySources& sources, json::Value params);

}  // namespace telvo::acquisition
