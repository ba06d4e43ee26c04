// The "dependencies." family: "dependencies.lookup" (products whose recorded dependency
// observations match a name) and "dependencies.listByProduct" (one product's observations), both
// read-only and answered at once in the 0.6 envelope; their errors use the catalog family's codes.
// Also the two parameter readers. Runs on the frame loop's thread; the readers on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "acquisition/records/dependency_records.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::provider_host {

struct AcquisitionService;
struct RouteRequest;

struct DependencyLookupParams {
  std::string name;
  std::int64_t limit = 50;
  std::int64_t offset = 0;
  std::optional<acquisition::DependencyKind> dep_kind;
  friend bool operator==(const DependencyLookupParams&, const DependencyLookupParams&) = default;
};

struct DependencyListByProductParams {
  std::string product_id;
  friend bool operator==(const DependencyListByProductParams&, const DependencyListByProductParams&) = default;
};

// Only name, depKind, limit (1..200, default 50) and offset (0 or more, default 0); the text says
// why a value was refused.
Result<DependencyLookupParams, std::string> parse_dependencies_lookup_params(const json::Value& params);
// Only productId, matching "^booth:[0-9]+$".
Result<DependencyListByProductParams, std::string> parse_dependencies_list_by_product_params(
    const json::Value& params);

// Every method beginning "dependencies.".
json::Value handle_dependencies_request(const AcquisitionService& service, const RouteRequest& request);

}  // namespace telvo::provider_host
