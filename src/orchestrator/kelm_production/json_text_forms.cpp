#include "orchestrator/kelm_production/json_text_forms.hpp"

#include "core/json_write.hpp"

namespace telvo::orchestrator {

std::string encode_json_value_compact(const json::Value& value) { return json::to_compact_string(value); }

core::Sha256Digest sha256_digest_bytes(std::string_view bytes) { return core::sha256(bytes); }

std::string hex_lower(const core::Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

Result<std::string, json::WriteError> encode_shared_recipe_pretty(const SharedRecipe& recipe) {
  TELVO_TRY(json::Value value, json::to_value(recipe));
  return json::to_pretty_string(value);
}

std::string encode_recipe_document_pretty(const std::map<std::string, std::string>& map) {
  json::Object object;
  object.reserve(map.size());
  for (const auto& [key, text] : map) object.insert(key, json::Value(text));
  return json::to_pretty_string(json::Value(std::move(object)));
}

}  // namespace telvo::orchestrator
