// The catalog list request's "params" object read into a CatalogListQuery. Only the keys "text",
// "availabilityStatus", "limit", "offset" and "libraryType" are taken; the first failing check
// (keys, then text, availabilityStatus, limit, offset, libraryType) refuses the request, naming
// the offending parameter. Pure; any thread.
#pragma once

#include <string>

#include "bdl_store/catalog_queries.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::bdl_store {

struct CatalogParamError {
  std::string param;   // the key, or "params" when the value is not an object
  std::string reason;  // e.g. "minLength 1", "out of range 1–200"
  friend bool operator==(const CatalogParamError&, const CatalogParamError&) = default;
};

Result<CatalogListQuery, CatalogParamError> read_catalog_list_params(const json::Value& params);

}  // namespace telvo::bdl_store
