// Telling whether a stored JSON text is already its own compact form, so that a writer can copy
// it instead of reading it into a tree and writing the tree out again.
//
// Pure functions; callable from any thread.
#pragma once

#include <string_view>

namespace telvo::json {

// Whether parse_json_value_text reads `text` and write_json_value gives back exactly `text`.
// Conservative: false also for texts it does not follow far enough to tell (any float, an integer
// of more than 18 digits, an object of more than 16 members, nesting deeper than 64 levels); the
// caller then takes the long way, where the parse decides.
bool is_compact_json_text(std::string_view text);

}  // namespace telvo::json
