#include "orchestrator/kelm_production/text_map_readers.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

namespace {

using TextMap = std::map<std::string, std::string>;
using TextListMap = std::map<std::string, std::vector<std::string>>;

}  // namespace

Result<TextMap, json::ReadError> parse_string_map_json(json::TextIn& in) {
  TextMap map;
  TELVO_TRY_VOID(json::Codec<TextMap>::read_text(in, map));
  return map;
}

Result<TextListMap, json::ReadError> parse_string_list_map_json(json::TextIn& in) {
  TextListMap map;
  TELVO_TRY_VOID(json::Codec<TextListMap>::read_text(in, map));
  return map;
}

}  // namespace telvo::orchestrator
