// JsonTextReader: a pull cursor over one JSON document held in memory, the single engine behind
// every reader of JSON text (the free-form value parser and the streaming record readers).
//
// The caller drives it token by token: peek() skips whitespace and shows the next byte, the
// read_* operations consume one token, and the error helpers turn a message into a ReadError
// carrying the position rules every reader shares. Failures are values (Result); nothing throws.
//
// Positions. A ReadError carries a line and a column computed from a byte offset i:
//   line   = 1 + number of line feeds in input[0, i)
//   column = i - (offset just after the last line feed in input[0, i)), i.e. bytes from 1.
// Two offsets are used:
//   - "at the current byte" (error_at_current): i = min(offset() + 1, size). The column is that
//     of the byte at the cursor, the byte that was looked at but not consumed; at the end of
//     the input it is the last byte of the input (line 1 column 0 for an empty input). Used for
//     the syntax errors found while peeking, "recursion limit exceeded" and "trailing characters".
//   - "at the last byte read" (error_at_last_read): i = offset(). The column is that of the last
//     consumed byte, 0 when nothing of the current line has been consumed. Used for errors found
//     after something was read completely ("missing field", "invalid type", ...), and by the
//     token readers for the byte they consumed and found wrong.
// Each operation below states which one its errors use.
//
// Reader kinds. A Text reader trusts its input to be valid UTF-8. A ByteSlice reader checks that
// every string it decodes (keys, values, strings inside read_value) is valid UTF-8, else
// "invalid unicode code point" at the closing quote; skip_value never checks UTF-8.
//
// Nesting. Every array or object the caller opens takes one from a counter that starts at 128
// (enter_nesting before consuming the bracket, leave_nesting after the closing one); reaching 0
// is "recursion limit exceeded" at the opening bracket, so 127 levels can be open at once.
// skip_value is iterative and does not count nesting.
//
// A reader serves one document on one thread; it holds a view of the input, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/hot_path.hpp"
#include "core/json_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::json {

enum class InputKind : std::uint8_t {
  Text,       // already valid UTF-8 (text held in the database)
  ByteSlice,  // raw bytes of a file: decoded strings are checked for UTF-8
};

// A number as read from text, in one of its three kinds.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;  // Kind::Unsigned
  std::int64_t i = 0;   // Kind::Negative (always < 0)
  double f = 0;         // Kind::Float

  // Any kind as a double (integers converted to the nearest double).
  double as_f64() const;
};

class JsonTextReader {
 public:
  static constexpr int kEnd = -1;
  static constexpr int kNestingLimit = 128;

  JsonTextReader(std::string_view input, InputKind kind) : input_(input), kind_(kind) {}

  std::string_view input() const { return input_; }
  InputKind kind() const { return kind_; }
  // Offset of the cursor: the number of bytes consumed so far.
  std::size_t offset() const { return pos_; }
  bool at_end() const { return pos_ >= input_.size(); }

  // --- bytes ---------------------------------------------------------------------------------
  // Skips whitespace (space, tab, LF, CR; nothing else) and returns the next byte (0-255)
  // without consuming it, or kEnd at the end of the input.
  int peek() {
    skip_whitespace();
    return peek_byte();
  }
  // The byte at the cursor without skipping whitespace, or kEnd.
  int peek_byte() const {
    return pos_ < input_.size() ? static_cast<unsigned char>(input_[pos_]) : kEnd;
  }
  // Consumes the byte at the cursor (no-op at the end of the input).
  void advance() {
    if (pos_ < input_.size()) ++pos_;
  }
  // Compact text has no whitespace between tokens and indented text mostly one space after a
  // colon: both end here. Longer runs (line breaks and indentation) go to skip_blanks.
  void skip_whitespace() {
    const std::size_t n = input_.size();
    if (pos_ < n && static_cast<unsigned char>(input_[pos_]) > ' ') return;
    if (pos_ + 1 < n && input_[pos_] == ' ' && static_cast<unsigned char>(input_[pos_ + 1]) > ' ') {
      ++pos_;
      return;
    }
    pos_ = skip_blanks(input_.data(), pos_, n);
  }

  // --- tokens (the cursor must be at the token's first byte, whitespace already skipped) -------
  // Strings: cursor at the opening quote; consumes through the closing quote. Errors:
  //   "EOF while parsing a string"      at the last byte of the input;
  //   "control character (\u0000-\u001F) found while parsing a string"  at that byte (last read);
  //   "invalid escape"                  at the escape letter, or the 4th byte of a bad \uXXXX;
  //   "lone leading surrogate in hex escape" / "unexpected end of hex escape"  at the last byte
  //                                     of the offending escape (or the byte after a lone lead);
  //   "invalid unicode code point"      (ByteSlice only) at the closing quote.
  // All of them are positioned at the last byte read.
  // The decoded text goes to `out` (cleared first).
  Result<void, ReadError> read_string_into(std::string& out);
  // Zero-copy form for keys and enum names: the view points into the input when the string has
  // no escapes, else into `scratch`. Valid until the next call using `scratch` / the input dies.
  Result<std::string_view, ReadError> read_string_view(std::string& scratch);

  // Numbers: cursor at '-' or a digit; consumes the whole number. Errors:
  //   "invalid number": a second digit after a leading "0" (at that digit, current byte); a
  //     non-digit after "-" or after the exponent letter/sign (at that byte, consumed); no digit
  //     after "." (at the byte after the point, current byte);
  //   "EOF while parsing a value": the input ends after "-", "." or the exponent letter/sign
  //     (last byte of the input);
  //   "number out of range": magnitude beyond the double range (at the number's last byte).
  Result<Number, ReadError> read_number();

  // Literals: cursor at the first letter of `word` ("true", "false" or "null"); consumes it.
  //   "expected ident" at the first byte that differs (consumed, last byte read);
  //   "EOF while parsing a value" when the input ends inside the word (last byte of the input).
  Result<void, ReadError> read_ident(std::string_view word);

  // One whole value of any kind into a Value, whitespace before it skipped. Objects keep their
  // keys in the order read; a repeated key keeps the first position with the last value. Every
  // array and object takes one level from this reader's counter, so a value read inside a record
  // counts from the record's own level. Errors as the token readers above, plus:
  //   "EOF while parsing a value"   nothing where a value must start (last byte of the input);
  //   "expected value"              a byte that cannot start a value (current byte);
  //   "recursion limit exceeded"    at the opening bracket;
  //   the separator errors of array_has_next / object_has_next_key / read_colon.
  Result<Value, ReadError> read_value();

  // Skips one whole value (whitespace before it skipped) without building anything: syntax is
  // checked as by read_value, except that inside it a "," directly before "]" is "expected value"
  // and a "," directly before "}" is "key must be a string". Iterative: no nesting limit, no
  // stack growth, no UTF-8 check of its strings, no range check of its numbers.
  Result<void, ReadError> skip_value();

  // A fast pass over one whole value (whitespace before it skipped) that accepts only what
  // read_value accepts: true when the value is certainly valid, the cursor then after it as
  // read_value leaves it. False leaves the cursor where it was and says nothing: the value may
  // still be valid (surrogate escapes, numbers near the double range), so ask an exact reader
  // for the verdict and the error. Nesting is counted as read_value counts it. Nothing is built.
  bool skim_value();

  // --- containers ----------------------------------------------------------------------------
  // Call with the cursor at '[' or '{' (before consuming it): takes one nesting level, or
  // "recursion limit exceeded" at that bracket. The caller consumes the bracket itself.
  TELVO_HOT Result<void, ReadError> enter_nesting() {
    if (--remaining_depth_ == 0) return unexpected(error_at_current("recursion limit exceeded"));
    return {};
  }
  // Gives the level back after the container's closing bracket.
  void leave_nesting() { ++remaining_depth_; }
  int remaining_depth() const { return remaining_depth_; }

  // Arrays, after '[' was consumed. `first` starts true and is managed by the call.
  // Returns true when an element follows (cursor at its first byte), false when the next byte is
  // ']' (not consumed; call end_array). Errors (all at the current byte):
  //   "EOF while parsing a list"  end of input before an element or ']';
  //   "expected `,` or `]`"       after an element, anything else;
  //   "trailing comma"            "," then "]";
  //   "EOF while parsing a value" "," then the end of the input.
  Result<bool, ReadError> array_has_next(bool& first);
  // Consumes the closing ']' (whitespace before it skipped). Anything else:
  //   "," then "]" → "trailing comma"; any other byte (a "," included) → "trailing characters";
  //   end of input → "EOF while parsing a list"; all at the current byte.
  // For records in array form, after their last member.
  Result<void, ReadError> end_array();

  // Objects, after '{' was consumed. Returns true when a key follows (cursor at its opening
  // quote; read it with read_string_view / read_string_into, then read_colon), false when the next
  // byte is '}' (not consumed; call end_object). Errors (all at the current byte):
  //   "EOF while parsing an object" end of input before a key, a "," or "}";
  //   "expected `,` or `}`"         after a member, anything else;
  //   "trailing comma"              "," then "}";
  //   "key must be a string"        a key that does not start with '"';
  //   "EOF while parsing a value"   "," then the end of the input.
  Result<bool, ReadError> object_has_next_key(bool& first);
  // After a key: whitespace and ':' (consumed). "expected `:`" at the current byte; the end of
  // the input is "EOF while parsing an object".
  Result<void, ReadError> read_colon();
  // Consumes the closing '}' (whitespace before it skipped). "," → "trailing comma"; any other
  // byte → "trailing characters"; end of input → "EOF while parsing an object"; current byte.
  Result<void, ReadError> end_object();

  // --- document ------------------------------------------------------------------------------
  // After the document's value: only whitespace may follow, else "trailing characters" at the
  // first such byte.
  Result<void, ReadError> finish();

  // --- errors --------------------------------------------------------------------------------
  // At the byte at the cursor (the byte looked at); at the end, the last byte of the input.
  ReadError error_at_current(std::string message) const;
  // At the last byte consumed; column 0 when nothing of the current line was consumed.
  ReadError error_at_last_read(std::string message) const;
  // At the end of the input (its last byte), wherever the cursor is.
  ReadError error_at_end(std::string message) const;
  // The position rule applied to an arbitrary offset i (see the top of this file).
  ReadError error_at_index(std::string message, std::size_t i) const;
  // The same three with a fixed message: out of line, so that a reading step on a hot road carries
  // no construction of its refusals' texts.
  TELVO_COLD ReadError error_at_current(const char* message) const;
  TELVO_COLD ReadError error_at_last_read(const char* message) const;
  TELVO_COLD ReadError error_at_end(const char* message) const;

 private:
  // Offset of the first byte at or after `i` that is not whitespace, or `n`.
  static std::size_t skip_blanks(const char* p, std::size_t i, std::size_t n);
  Result<void, ReadError> scan_string(std::string& out, bool& copied, std::size_t& begin,
                                      std::size_t& end);
  Result<void, ReadError> parse_escape(std::string& out);
  Result<void, ReadError> parse_unicode_escape(std::string& out);
  Result<std::uint16_t, ReadError> decode_hex_escape();
  Result<void, ReadError> skip_string();
  Result<void, ReadError> skip_number();
  // read_number past its fast path: what read_plain_number leaves (long, huge or exponent-heavy
  // numbers, and every malformed one).
  Result<Number, ReadError> read_other_number();
  Result<void, ReadError> scan_number(bool& is_integer, std::uint64_t& significand,
                                      bool& overflowed);

  // Builds read_value's tree; reads plain tokens in place and leaves the rest to the readers above.
  class TreeBuilder;

  std::string_view input_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kNestingLimit;
  InputKind kind_;
};

}  // namespace telvo::json
