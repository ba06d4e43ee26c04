// Request payloads of the environment-side routes for the family tests: the six query keys, plus
// `commandId` when one is given, with `params` parsed from JSON text ("absent" leaves it out).
#pragma once

#include <optional>
#include <string>

#include "core/json_parse.hpp"
#include "core/json_value.hpp"
#include "provider_host/families/shared/answer_code.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/routing/route_family_harness.hpp"

namespace telvo::provider_host::test {

inline json::Value environment_payload(const std::string& method, const std::string& kind,
                                       const std::string& params_json,
                                       const std::optional<std::string>& command_id = std::nullopt) {
  json::Object payload;
  payload.insert("contractVersion", json::Value("0.1"));
  payload.insert("requestId", json::Value("r"));
  payload.insert("correlationId", json::Value("c"));
  payload.insert("kind", json::Value(kind));
  payload.insert("method", json::Value(method));
  if (params_json != "absent") payload.insert("params", json::parse_json_value_text(params_json).value());
  if (command_id) payload.insert("commandId", json::Value(*command_id));
  return json::Value(std::move(payload));
}

// The family's answer to the payload.
inline json::Value answer_payload(const FamilyFactory& make, const RouteFacilities& facilities,
                                  const json::Value& payload) {
  const json::Value* method = payload.get("method");
  return answer_by_family(make, facilities, RouteRequest{method->as_string(), payload, "r", "c"});
}

}  // namespace telvo::provider_host::test
