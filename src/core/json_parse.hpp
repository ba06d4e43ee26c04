// Parsing a whole JSON document into a Value tree.
//
// Whitespace is space, tab, line feed and carriage return only; the document is one value
// followed by nothing but whitespace ("trailing characters" otherwise). An empty input is
// "EOF while parsing a value" at line 1 column 0; a byte-order mark is "expected value". A key
// repeated inside an object keeps its first position and takes the last value. At most 127
// arrays and objects may be open at once. Errors carry the texts and positions described in
// core/json_text_reader.hpp.
//
// Pure functions; callable from any thread.
#pragma once

#include <string_view>

#include "core/json_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::json {

// The raw bytes of a file: every decoded string must be valid UTF-8 ("invalid unicode code point").
Result<Value, ReadError> parse_json_value_from_slice(std::string_view bytes);

// Text already known to be valid UTF-8 (text held in the database).
Result<Value, ReadError> parse_json_value_text(std::string_view text);

// A file another program writes (a repository listing, a project's manifest, a package's
// package.json, a manager's settings), read as those programs read it: one leading UTF-8
// byte-order mark is skipped, then the bytes are one document as parse_json_value_from_slice
// reads one. The system's own files are read strictly, without it.
Result<Value, ReadError> parse_published_json(std::string_view bytes);

}  // namespace telvo::json
