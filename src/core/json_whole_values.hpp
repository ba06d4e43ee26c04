// Writers of whole JSON values from plain containers, for results that are not records: sorted
// text sets, text-keyed counts and lists of file system paths. Containers are created with room
// for every element.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace telvo::json {

// An array of the texts in ascending byte order, each once (the set's own order).
Value string_set_to_json_array(const std::set<std::string>& texts);
Value string_set_to_json_array(const std::set<std::string_view>& texts);

// An object with one unsigned member per entry, keys in ascending byte order.
Value text_count_map_to_json_object(const std::map<std::string, std::uint64_t>& counts);

// An array of the paths' texts; a path that is not UTF-8 text fails the whole list with
// "path contains invalid UTF-8 characters" and nothing is produced.
Result<Value, WriteError> path_list_to_json_array(std::span<const std::filesystem::path> paths);

}  // namespace telvo::json
