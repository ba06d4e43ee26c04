#include "provider_host/families/shared/environment_route_checks.hpp"

#include <array>

#include "core/control_characters.hpp"
#include "core/utf8.hpp"
#include "kelm/unity_adapter/collector_helpers.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

namespace telvo::provider_host {

namespace {

bool is_identifier(std::string_view text, std::size_t max_bytes) {
  return !text.empty() && text.size() <= max_bytes && !kelm::has_non_identifier_byte(text);
}

}  // namespace

RouteError EnvironmentFamily::error(std::string_view reason) const {
  const bool unavailable_reason = reason == "unavailable";
  return RouteError{std::string(code_prefix) + std::string(reason),
                    std::string(unavailable_reason ? unavailable_key : message_key),
                    unavailable_reason ? "unavailable" : "validation"};
}

bool fits_command_id_rule(std::string_view command_id, CommandIdRule rule) {
  switch (rule) {
    case CommandIdRule::none: return false;
    case CommandIdRule::identifier: return is_identifier(command_id, 128);
    case CommandIdRule::terms_identifier: return is_identifier(command_id, 256);
    case CommandIdRule::printable:
      return !command_id.empty() && command_id.size() <= 128 && core::is_valid_utf8(command_id) &&
             !core::contains_control_character(command_id);
  }
  return false;
}

bool payload_head_fits(const json::Value& payload, std::string_view kind_text, bool command) {
  if (!payload.is_object()) return false;
  static constexpr std::array<std::string_view, 6> kKeys = {"contractVersion", "requestId", "correlationId",
                                                            "kind",            "method",    "params"};
  const json::Object& object = payload.as_object();
  if (object.size() != kKeys.size() + (command ? 1 : 0)) return false;
  for (std::string_view key : kKeys) {
    if (payload.get(key) == nullptr) return false;
  }
  if (command && payload.get("commandId") == nullptr) return false;

  const json::Value* contract = payload.get("contractVersion");
  if (!contract->is_string() || contract->as_string() != "0.1") return false;
  const json::Value* kind = payload.get("kind");
  if (!kind->is_string() || kind->as_string() != kind_text) return false;
  static constexpr std::array<std::string_view, 2> kIdentityKeys = {"requestId", "correlationId"};
  return kelm::has_nonempty_string_fields(payload, kIdentityKeys);
}

bool payload_fits(const json::Value& payload, const PayloadShape& shape) {
  const bool command = shape.command_id != CommandIdRule::none;
  if (!payload_head_fits(payload, shape.kind, command)) return false;
  const json::Value* params = payload.get("params");
  if (!params->is_object()) return false;
  const std::size_t members = params->as_object().size();
  if (members < shape.min_params || members > shape.max_params) return false;
  if (command) {
    const json::Value* id = payload.get("commandId");
    if (!id->is_string() || !fits_command_id_rule(id->as_string(), shape.command_id)) return false;
  }
  return true;
}

json::Value value_under(std::string_view key, json::Value record) {
  json::Object value;
  value.insert(std::string(key), std::move(record));
  return json::Value(std::move(value));
}

}  // namespace telvo::provider_host
