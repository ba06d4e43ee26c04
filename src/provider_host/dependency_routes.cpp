#include "provider_host/dependency_routes.hpp"

#include <limits>

#include "acquisition/booth_pages/dependency_queries.hpp"
#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "provider_host/acquisition_route_errors.hpp"
#include "provider_host/dispatch.hpp"
#include "provider_host/route_services.hpp"

namespace telvo::provider_host {

namespace {

// A JSON integer within signed 64 bits; none for floats, other kinds and larger values.
std::optional<std::int64_t> integer_of(const json::Value& value) {
  if (value.is_negative()) return value.as_negative();
  if (value.is_unsigned() && value.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.as_unsigned());
  }
  return std::nullopt;
}

bool is_booth_id_pattern(std::string_view id) {
  constexpr std::string_view prefix = "booth:";
  if (!id.starts_with(prefix) || id.size() == prefix.size()) return false;
  for (char c : id.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Result<DependencyLookupParams, std::string> parse_dependencies_lookup_params(const json::Value& params) {
  if (!params.is_object()) return unexpected(std::string("params must be an object"));
  for (const auto& member : params.as_object()) {
    if (member.key != "name" && member.key != "depKind" && member.key != "limit" && member.key != "offset") {
      return unexpected("unknown member " + member.key);
    }
  }
  DependencyLookupParams out;
  const json::Value* name = params.get("name");
  if (name == nullptr || !name->is_string() || name->as_string().empty()) return unexpected(std::string("name"));
  out.name = name->as_string();
  if (const json::Value* kind = params.get("depKind"); kind != nullptr && !kind->is_null()) {
    if (!kind->is_string()) return unexpected(std::string("depKind"));
    auto read = json::from_value<acquisition::DependencyKind>(*kind);
    if (!read.has_value()) return unexpected(std::string("depKind"));
    out.dep_kind = *read;
  }
  if (const json::Value* limit = params.get("limit"); limit != nullptr && !limit->is_null()) {
    auto n = integer_of(*limit);
    if (!n || *n < 1 || *n > 200) return unexpected(std::string("limit"));
    out.limit = *n;
  }
  if (const json::Value* offset = params.get("offset"); offset != nullptr && !offset->is_null()) {
    auto n = integer_of(*offset);
    if (!n || *n < 0) return unexpected(std::string("offset"));
    out.offset = *n;
  }
  return out;
}

Result<DependencyListByProductParams, std::string> parse_dependencies_list_by_product_params(const json::Value& params) {
  if (!params.is_object()) return unexpected(std::string("params must be an object"));
  for (const auto& member : params.as_object()) {
    if (member.key != "productId") return unexpected("unknown member " + member.key);
  }
  const json::Value* id = params.get("productId");
  if (id == nullptr || !id->is_string() || !is_booth_id_pattern(id->as_string())) {
    return unexpected(std::string("productId"));
  }
  return DependencyListByProductParams{id->as_string()};
}

namespace {

json::Value query_error(const RouteRequest& request, const core::AppErrorV1& error) {
  return route_error_response(request, RouteError{error.code, error.message_key, std::string(json::enum_name(error.category))});
}

template <typename T>
json::Value envelope(const RouteRequest& request, const T& result) {
  auto written = json::to_value(result);
  if (!written.has_value()) return route_error_response(request, route_errors::catalog_store_failed());
  return route_operation_response(request, std::move(written).value());
}

}  // namespace

json::Value handle_dependencies_request(const AcquisitionService& service, const RouteRequest& request) {
  if (!service.warehouse || !service.dependencies || !service.dependencies->is_available()) {
    return route_error_response(request, route_errors::catalog_unavailable());
  }
  const bool lookup = request.method == "dependencies.lookup";
  if (!lookup && request.method != "dependencies.listByProduct") {
    return route_error_response(request, route_errors::unknown_method());
  }
  const json::Value* params = request.payload.get("params");
  if (params == nullptr) return route_error_response(request, route_errors::catalog_invalid_params());
  if (lookup) {
    auto read = parse_dependencies_lookup_params(*params);
    if (!read.has_value()) return route_error_response(request, route_errors::catalog_invalid_params());
    auto found = service.dependencies->lookup_dependency_product(read->name, static_cast<std::uint32_t>(read->limit),
                                                                 static_cast<std::uint64_t>(read->offset), read->dep_kind);
    if (!found.has_value()) return query_error(request, found.error());
    return envelope(request, *found);
  }
  auto read = parse_dependencies_list_by_product_params(*params);
  if (!read.has_value()) return route_error_response(request, route_errors::catalog_invalid_params());
  auto found = service.dependencies->list_dependencies_by_product(read->product_id);
  if (!found.has_value()) return query_error(request, found.error());
  if (!*found) return route_error_response(request, route_errors::catalog_product_not_found());
  return envelope(request, **found);
}

}  // namespace telvo::provider_host
