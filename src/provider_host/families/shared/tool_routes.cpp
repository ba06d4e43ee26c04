#include "provider_host/families/shared/tool_routes.hpp"

namespace telvo::provider_host::tool_routes {

TELVO_JSON_RECORD(ObserveParams, "ToolObserveParams", refuse_unknown, field<&R::tool_id>("toolId"))

TELVO_JSON_RECORD(ActParams, "ToolActParams", refuse_unknown, field<&R::tool_id>("toolId"), field<&R::action>("action"))

bool observe_payload_fits(const RouteCall& call) { return payload_head_fits(call.request.payload, "query", false); }

bool act_payload_fits(const RouteCall& call) {
  if (!payload_head_fits(call.request.payload, "command", true)) return false;
  const json::Value* id = call.request.payload.get("commandId");
  return id->is_string() && fits_command_id_rule(id->as_string(), CommandIdRule::identifier);
}

}  // namespace telvo::provider_host::tool_routes
