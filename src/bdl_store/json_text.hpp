// JSON text helpers of the library database: the one compact form in which it writes JSON into
// TEXT columns, and the strict readers of such text (whitespace is blank, tab, LF and CR only;
// nothing may follow the value; at most 127 nested levels; a repeated key keeps its first
// position and its last value). Stateless; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "core/json_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::bdl_store {

// Append `[`, the elements in the compact writer form separated by `,`, and `]`.
void write_json_string_array(std::string& out, const std::vector<std::string>& texts);
void write_json_value_array(std::string& out, std::span<const json::Value> values);

// A new JSON text holding the array of `texts`.
std::string encode_json_string_list(const std::vector<std::string>& texts);

// Whole-text readers; errors read "{description} at line L column C".
Result<std::vector<std::string>, json::ReadError> parse_json_string_list(std::string_view text);
Result<std::vector<json::Value>, json::ReadError> parse_json_value_list(std::string_view text);
Result<json::Value, json::ReadError> parse_json_value(std::string_view text);

// A stored JSON column: NULL gives an empty array; a text that does not read is CorruptValue
// with the column's name and the stored text.
BdlResult<json::Value> parse_optional_json_column(const std::optional<std::string>& text,
                                                  std::string_view column);

inline BdlError json_error(const json::ReadError& error) {
  return BdlError::json(error.to_string());
}

}  // namespace telvo::bdl_store
