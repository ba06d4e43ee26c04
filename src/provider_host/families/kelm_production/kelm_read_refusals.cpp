#include "provider_host/families/kelm_production/kelm_read_refusals.hpp"

#include <string>
#include <string_view>

#include "provider_host/protocol/error_codes.hpp"

namespace telvo::provider_host {

namespace {

constexpr std::string_view kBusyDetail =
    "The material read queue is full. Retry after pending reads finish.";

}  // namespace

RouteError kelm_read_busy() {
  return RouteError{std::string(codes::kelm_production::kBusy), "errors.kelmProduction.failed", "conflict",
                    {EnvelopeParam{"detail", core::ParamValue(kBusyDetail)}}};
}

RouteError kelm_read_unavailable() {
  return RouteError{std::string(codes::kelm_production::kUnavailable), "errors.kelmProduction.unavailable",
                    "unavailable"};
}

json::Value kelm_unavailable_error_response(std::string_view request_id, std::string_view correlation_id) {
  return route_error_response(request_id, correlation_id, kelm_read_unavailable());
}

}  // namespace telvo::provider_host
