// Readers of the two plain maps of recipe records from JSON text: text to text (the received
// sources of an origin, a recipe's pinned packages) and text to a list of texts (the inputs of an
// origin). Keys come back in ascending byte order; a key seen twice keeps the later value; errors
// carry their position.
//
// Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_error.hpp"
#include "core/result.hpp"

namespace telvo::orchestrator {

Result<std::map<std::string, std::string>, json::ReadError> parse_string_map_json(std::string_view text);
Result<std::map<std::string, std::vector<std::string>>, json::ReadError> parse_string_list_map_json(
    std::string_view text);

}  // namespace telvo::orchestrator
