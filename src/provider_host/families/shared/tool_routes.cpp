#include "provider_host/families/shared/tool_routes.hpp"

namespace telvo::provider_host::tool_routes {

std::optional<std::string> params_text(const RouteCall& call, std::string_view key) {
  const json::Value* params = call.request.payload.get("params");
  const json::Value* value = params == nullptr ? nullptr : params->get(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

}  // namespace telvo::provider_host::tool_routes
