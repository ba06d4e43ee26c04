// The "dependencies." family: "dependencies.lookup" (products whose recorded dependency
// observations match a name) and "dependencies.listByProduct" (one product's observations), both
// read-only and answered at once in the 0.6 envelope; their errors use the catalog family's codes.
// Also the two parameter records. Runs on the frame loop's thread; the records read on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "acquisition/records/dependency_records.hpp"
#include "core/json_record.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

// Only name (a non-empty text), depKind (a kind's name, or null), limit (1..200, null or absent:
// 50) and offset (0 or more, null or absent: 0).
struct DependencyLookupParams {
  std::string name;
  std::optional<acquisition::DependencyKind> dep_kind;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  friend bool operator==(const DependencyLookupParams&, const DependencyLookupParams&) = default;
};
TELVO_JSON_DECLARE_RECORD(DependencyLookupParams);

// Only productId, a product key (bdl_store::is_booth_product_key).
struct DependencyListByProductParams {
  std::string product_id;
  friend bool operator==(const DependencyListByProductParams&, const DependencyListByProductParams&) = default;
};
TELVO_JSON_DECLARE_RECORD(DependencyListByProductParams);

RouteModulePtr make_dependencies_family(const RouteFacilities& facilities);

}  // namespace telvo::provider_host
