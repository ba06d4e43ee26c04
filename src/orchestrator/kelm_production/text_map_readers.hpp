// Readers of the two plain maps of recipe and revision records from JSON text positioned at the
// map: text to text (the received sources of an origin, a version's package versions) and text
// to a list of texts (the inputs of an origin). Keys come back in ascending byte order; a key seen
// twice keeps the later value; errors carry their position. The records' tables read these
// members with them.
//
// Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace telvo::orchestrator {

Result<std::map<std::string, std::string>, json::ReadError> parse_string_map_json(json::TextIn& in);
Result<std::map<std::string, std::vector<std::string>>, json::ReadError> parse_string_list_map_json(json::TextIn& in);

}  // namespace telvo::orchestrator
