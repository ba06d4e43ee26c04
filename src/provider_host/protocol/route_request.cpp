#include "provider_host/protocol/route_request.hpp"

#include "core/json_write.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

namespace telvo::provider_host {

json::Value unknown_method_response(std::string_view request_id, std::string_view correlation_id) {
  return error_response(request_id, correlation_id, codes::provider::kUnknownMethod,
                        "errors.provider.unknownMethod", "validation");
}

std::string unknown_method_response_text(std::string_view request_id, std::string_view correlation_id) {
  std::string text;
  text.reserve(320 + request_id.size() + correlation_id.size());
  text.append(R"({"contractVersion":"0.1","requestId":)");
  json::write_json_string(request_id, text);
  text.append(R"(,"ok":false,"error":{"contractVersion":"0.1","code":")");
  text.append(codes::provider::kUnknownMethod);
  text.append(R"(","category":"validation","messageKey":"errors.provider.unknownMethod","recoverable":true,)"
              R"("retryable":false,"correlationId":)");
  json::write_json_string(correlation_id, text);
  text.append("}}");
  return text;
}

}  // namespace telvo::provider_host
