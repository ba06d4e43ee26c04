#include "orchestrator/kelm_recipe/recipe_map_readers.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

Result<std::map<std::string, std::string>, json::ReadError> parse_string_map_json(std::string_view text) {
  return json::from_text<std::map<std::string, std::string>>(text);
}

Result<std::map<std::string, std::vector<std::string>>, json::ReadError> parse_string_list_map_json(
    std::string_view text) {
  return json::from_text<std::map<std::string, std::vector<std::string>>>(text);
}

}  // namespace telvo::orchestrator
