#include "provider_host/downloads_routes.hpp"

#include "bdl_store/completed_downloads.hpp"
#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "provider_host/acquisition_route_errors.hpp"
#include "provider_host/dispatch.hpp"
#include "provider_host/route_services.hpp"

namespace telvo::provider_host {

json::Value handle_downloads_request(const AcquisitionService& service, const RouteRequest& request) {
  if (!service.warehouse || !service.library) return route_error_response(request, route_errors::downloads_unavailable());
  if (request.method != "downloads.listCompleted") return route_error_response(request, route_errors::unknown_method());
  if (const json::Value* params = request.payload.get("params")) {
    if (!params->is_object() || !params->as_object().empty()) {
      return route_error_response(request, route_errors::downloads_invalid_params());
    }
  }
  auto rows = bdl_store::list_completed_downloads(*service.library);
  if (!rows.has_value()) return route_error_response(request, route_errors::downloads_store_failed());
  auto written = json::to_value(*rows);
  if (!written.has_value()) return route_error_response(request, route_errors::downloads_store_failed());
  json::Object result;
  result.insert("downloads", std::move(written).value());
  return route_operation_response(request, json::Value(std::move(result)));
}

}  // namespace telvo::provider_host
