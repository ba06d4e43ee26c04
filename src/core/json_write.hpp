// Writing JSON text: the compact form (no whitespace at all) used for digests and database
// columns, and the indented form (two spaces a level) used for stored documents. Both are fixed
// byte for byte, so the same value always gives the same text:
//   - null, true, false; integers in plain decimal; floats as format_f64 spells them;
//   - strings escape only '"', '\\' and the bytes below 0x20 (\b \t \n \f \r, others \u00xx in
//     lower-case hex); everything else, '/' and non-ASCII included, is copied as it is;
//   - object members in their stored order;
//   - indented: every element or member on its own line, "key": value with one space, empty
//     containers as [] and {}; no line feed after the top-level value.
// Every function appends to the caller's sink and never fails.
//
// Pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_value.hpp"

namespace telvo::json {

void write_json_value(const Value& value, std::string& sink);
// `level` is the nesting level the value starts at (0 for a document); nested lines are
// indented by two spaces per level beyond it.
void write_json_value_pretty(const Value& value, std::string& sink, std::size_t level = 0);

// Fresh strings sized up front by compact_size_hint(), so that large documents are written
// without growing (and copying) the string.
std::string to_compact_string(const Value& value);
std::string to_pretty_string(const Value& value);

// The length of the compact text of `value` when none of its strings needs an escape (a lower
// bound otherwise): room to reserve before writing. One walk over the tree, no text scanned.
std::size_t compact_size_hint(const Value& value);
// The same for the indented text of `value` written at nesting level `level`.
std::size_t pretty_size_hint(const Value& value, std::size_t level = 0);

// A string in double quotes with the escapes above.
void write_json_string(std::string_view text, std::string& sink);
void write_json_u64(std::uint64_t n, std::string& sink);
void write_json_i64(std::int64_t n, std::string& sink);
// The float spelling: the shortest digits that read back as the same double, in fixed notation
// when the decimal exponent E of the first digit is in [-5, 15] (3.0, 100.0, 0.00001,
// 1000000000000000.0), else d.ddde<E> without a plus sign (1e16, 1.5e-7, 5e-324); zero is 0.0
// and negative zero -0.0; NaN and the infinities are null.
void write_json_f64(double d, std::string& sink);
std::string format_f64(double d);
// Two spaces per level.
void write_json_indent(std::size_t level, std::string& sink);

}  // namespace telvo::json
