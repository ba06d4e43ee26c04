#include "orchestrator/environment/check_items.hpp"

#include "core/encoding.hpp"

namespace telvo::orchestrator {

EnvironmentCheckItemV1 make_check_item(std::string_view check_id, EnvironmentZone zone, DetectionPresence presence,
                                       json::Object facts, std::optional<std::string> error_code) {
  EnvironmentCheckItemV1 item;
  item.check_id = std::string(check_id);
  item.zone = zone;
  item.presence = presence;
  item.error_code = std::move(error_code);
  item.facts = json::Value(std::move(facts));
  return item;
}

json::Value text_array(const std::vector<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(text_value(t));
  return json::Value(std::move(out));
}

json::Value text_value(std::string_view text) { return json::Value(core::utf8_lossy(text)); }

}  // namespace telvo::orchestrator
