// Checking JSON text without building it: one value read exactly as JsonTextReader::read_value
// reads it (syntax, UTF-8 of a byte slice, number range, nesting) with the same errors at the
// same positions, but nothing is kept. Lets a caller accept or refuse a document as the tree
// parser would while holding a large part of it as text.
//
// Pure functions over one reader; the reader's thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/json_codec.hpp"
#include "core/json_error.hpp"
#include "core/result.hpp"

namespace telvo::json {

class JsonTextReader;

// One whole value at the cursor (whitespace before it skipped), consumed and checked.
Result<void, ReadError> check_value(JsonTextReader& reader);

// The same inside a record reader: the value's text, from its first byte to its last.
Result<std::string_view, ReadError> check_value_text(TextIn& in);

// Where the next value starts (whitespace before it skipped), and the document's text from such
// a place up to the cursor: the text of a value read piece by piece.
std::size_t next_value_offset(TextIn& in);
std::string_view text_from(TextIn& in, std::size_t begin);

// The number of elements of the array at the cursor, the cursor left where it is; none when
// the cursor is not at an array or the array does not skip cleanly.
std::optional<std::size_t> count_array_elements(TextIn& in);

// The array at the cursor read element by element into `out`, counted first so that `out` is
// allocated once; `read_element(in, out)` reads one element and appends it.
template <typename List, typename ReadElement>
Result<void, ReadError> read_counted_array_text(TextIn& in, List& out, ReadElement&& read_element) {
  const std::optional<std::size_t> count = count_array_elements(in);
  TELVO_TRY_VOID(in.begin_array(kSequence));
  out.clear();
  if (count) out.reserve(*count);
  bool first = true;
  for (;;) {
    TELVO_TRY(const bool more, in.next_element(first));
    if (!more) break;
    TELVO_TRY_VOID(read_element(in, out));
  }
  return in.end_array();
}

}  // namespace telvo::json
