#include "kelm/unity_adapter/collector_helpers.hpp"
#include "core/ascii.hpp"

namespace telvo::kelm {

bool has_nonempty_string_fields(const json::Value& object, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    const json::Value* member = object.is_object() ? object.as_object().find(name) : nullptr;
    if (member == nullptr || !member->is_string() || member->as_string().empty()) return false;
  }
  return true;
}

bool has_non_identifier_byte(std::string_view text) {
  for (char c : text) {
    const bool ok = core::is_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_';
    if (!ok) return true;
  }
  return false;
}

bool match_formatted_catalog_key(std::string_view page_address, std::string_view base_address,
                                 std::string_view product_number, bool json_document) {
  for (std::string_view language : {"ja", "en", "ko", "zh-cn", "zh-tw"}) {
    std::string formed = std::string(base_address) + "/" + std::string(language) + "/items/" +
                         std::string(product_number) + (json_document ? ".json" : "");
    if (formed == page_address) return true;
  }
  return false;
}

}  // namespace telvo::kelm
