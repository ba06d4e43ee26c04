#include "core/json_text_reader.hpp"

#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "core/utf8.hpp"

namespace telvo::json {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Offset of the first byte at or after `i` that ends a plain run inside a string: '"', '\\' or
// a byte below 0x20 (or `n`). `high` collects the top bits of the bytes passed over, so the
// caller knows whether UTF-8 needs checking.
inline std::size_t skip_plain(const char* p, std::size_t i, std::size_t n, std::uint64_t& high) {
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t q = w ^ (kOnes * '"');
    const std::uint64_t b = w ^ (kOnes * '\\');
    const std::uint64_t stop =
        ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w);
    if (stop & kHighs) break;
    high |= w;
    i += 8;
  }
  while (i < n) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    high |= c;
    ++i;
  }
  return i;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number text that the double conversion found out of range is too large (as opposed
// to too small, which reads as zero). Decided by the decimal exponent of its first non-zero digit.
bool magnitude_overflows(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  std::int64_t lead = 0;  // decimal exponent of the first non-zero digit, before the 'e' part
  bool found = false;
  std::int64_t int_digits = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (!found && text[i] != '0') found = true;
    if (found) ++int_digits;
  }
  if (found) lead = int_digits - 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::int64_t k = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      ++k;
      if (!found && text[i] != '0') {
        found = true;
        lead = -k;
      }
    }
  }
  if (!found) return false;
  std::int64_t exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    for (; i < text.size() && is_digit(text[i]); ++i) {
      if (exp < 1'000'000'000) exp = exp * 10 + (text[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return lead + exp > 0;
}

}  // namespace

Value Number::to_value() const {
  switch (kind) {
    case Kind::Unsigned: return Value(u);
    case Kind::Negative: return Value::negative_value(i);
    case Kind::Float: break;
  }
  return Value::float_value(f);
}

double Number::as_f64() const {
  switch (kind) {
    case Kind::Unsigned: return static_cast<double>(u);
    case Kind::Negative: return static_cast<double>(i);
    case Kind::Float: break;
  }
  return f;
}

// --- errors ----------------------------------------------------------------------------------

ReadError JsonTextReader::error_at_index(std::string message, std::size_t i) const {
  if (i > input_.size()) i = input_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* base = input_.data();
  const char* p = base;
  const char* end = base + i;
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (nl == nullptr) break;
    ++line;
    p = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(p - base);
  }
  return ReadError::at(std::move(message), line, i - line_start);
}

ReadError JsonTextReader::error_at_current(std::string message) const {
  return error_at_index(std::move(message), pos_ + 1);
}

ReadError JsonTextReader::error_at_last_read(std::string message) const {
  return error_at_index(std::move(message), pos_);
}

ReadError JsonTextReader::error_at_end(std::string message) const {
  return error_at_index(std::move(message), input_.size());
}

// --- strings ---------------------------------------------------------------------------------

// The four hex digits of a \u escape, looked at one by one: an error names the first byte that
// is not a hex digit, or the end of the input when it comes first.
Result<std::uint16_t, ReadError> JsonTextReader::decode_hex_escape() {
  int value = 0;
  for (int k = 0; k < 4; ++k) {
    if (at_end()) return unexpected(error_at_last_read("EOF while parsing a string"));
    const int h = hex_value(input_[pos_++]);
    if (h < 0) return unexpected(error_at_last_read("invalid escape"));
    value = value * 16 + h;
  }
  return static_cast<std::uint16_t>(value);
}

Result<void, ReadError> JsonTextReader::parse_unicode_escape(std::string& out) {
  TELVO_TRY(const std::uint16_t n1, decode_hex_escape());
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) {
    return unexpected(error_at_last_read("lone leading surrogate in hex escape"));
  }
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    core::append_utf8(out, n1);
    return {};
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (const char expected : {'\\', 'u'}) {
    if (at_end()) return unexpected(error_at_last_read("EOF while parsing a string"));
    const char c = input_[pos_++];
    if (c != expected) return unexpected(error_at_last_read("unexpected end of hex escape"));
  }
  TELVO_TRY(const std::uint16_t n2, decode_hex_escape());
  if (n2 < 0xDC00 || n2 > 0xDFFF) {
    return unexpected(error_at_last_read("lone leading surrogate in hex escape"));
  }
  core::append_utf8(out, ((static_cast<char32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000u);
  return {};
}

Result<void, ReadError> JsonTextReader::parse_escape(std::string& out) {
  if (at_end()) return unexpected(error_at_last_read("EOF while parsing a string"));
  const char c = input_[pos_++];
  switch (c) {
    case '"': out.push_back('"'); break;
    case '\\': out.push_back('\\'); break;
    case '/': out.push_back('/'); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    case 'u': return parse_unicode_escape(out);
    default: return unexpected(error_at_last_read("invalid escape"));
  }
  return {};
}

// Reads the string whose opening quote is at the cursor. Without escapes the text stays in the
// input as [begin, end) and `copied` is false; with escapes it is decoded into `out`.
Result<void, ReadError> JsonTextReader::scan_string(std::string& out, bool& copied,
                                                    std::size_t& begin, std::size_t& end) {
  ++pos_;  // opening quote
  const char* p = input_.data();
  const std::size_t n = input_.size();
  std::size_t start = pos_;
  std::uint64_t high = 0;
  copied = false;
  for (;;) {
    pos_ = skip_plain(p, pos_, n, high);
    if (pos_ >= n) return unexpected(error_at_end("EOF while parsing a string"));
    const char c = p[pos_];
    if (c == '"') {
      if (copied) out.append(p + start, pos_ - start);
      begin = start;
      end = pos_;
      ++pos_;
      break;
    }
    if (c == '\\') {
      if (!copied) {
        out.clear();
        copied = true;
      }
      out.append(p + start, pos_ - start);
      ++pos_;
      TELVO_TRY_VOID(parse_escape(out));
      start = pos_;
      continue;
    }
    ++pos_;
    return unexpected(
        error_at_last_read("control character (\\u0000-\\u001F) found while parsing a string"));
  }
  // Escapes always decode to well-formed UTF-8, so only raw bytes above 0x7F need a check.
  if (kind_ == InputKind::ByteSlice && (high & kHighs) != 0) {
    const std::string_view text = copied ? std::string_view(out) : input_.substr(begin, end - begin);
    if (!core::is_valid_utf8(text)) return unexpected(error_at_last_read("invalid unicode code point"));
  }
  return {};
}

Result<std::string_view, ReadError> JsonTextReader::read_string_view(std::string& scratch) {
  bool copied = false;
  std::size_t begin = 0;
  std::size_t end = 0;
  TELVO_TRY_VOID(scan_string(scratch, copied, begin, end));
  if (copied) return std::string_view(scratch);
  return input_.substr(begin, end - begin);
}

Result<void, ReadError> JsonTextReader::read_string_into(std::string& out) {
  out.clear();
  bool copied = false;
  std::size_t begin = 0;
  std::size_t end = 0;
  TELVO_TRY_VOID(scan_string(out, copied, begin, end));
  if (!copied) out.assign(input_.data() + begin, end - begin);
  return {};
}

Result<std::string, ReadError> JsonTextReader::read_string() {
  std::string out;
  TELVO_TRY_VOID(read_string_into(out));
  return out;
}

Result<void, ReadError> JsonTextReader::skip_string() {
  ++pos_;  // opening quote
  const char* p = input_.data();
  const std::size_t n = input_.size();
  std::uint64_t high = 0;
  for (;;) {
    pos_ = skip_plain(p, pos_, n, high);
    if (pos_ >= n) return unexpected(error_at_end("EOF while parsing a string"));
    const char c = p[pos_++];
    if (c == '"') return {};
    if (c != '\\') {
      return unexpected(
          error_at_last_read("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (at_end()) return unexpected(error_at_last_read("EOF while parsing a string"));
    switch (input_[pos_++]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': {
        TELVO_TRY_VOID(decode_hex_escape());
        break;
      }
      default: return unexpected(error_at_last_read("invalid escape"));
    }
  }
}

// --- numbers and literals --------------------------------------------------------------------

// Checks the number grammar from the cursor and consumes the number. For an integer (no
// fraction, no exponent) `significand` holds its magnitude unless `overflowed`.
Result<void, ReadError> JsonTextReader::scan_number(bool& is_integer, std::uint64_t& significand,
                                                    bool& overflowed) {
  const char* p = input_.data();
  const std::size_t n = input_.size();
  is_integer = true;
  overflowed = false;
  significand = 0;
  if (pos_ < n && p[pos_] == '-') ++pos_;
  if (pos_ >= n) return unexpected(error_at_end("EOF while parsing a value"));
  const char first = p[pos_++];
  if (first == '0') {
    if (pos_ < n && is_digit(p[pos_])) return unexpected(error_at_current("invalid number"));
  } else if (first >= '1' && first <= '9') {
    std::uint64_t sig = static_cast<std::uint64_t>(first - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (pos_ < n && is_digit(p[pos_])) {
      const auto digit = static_cast<std::uint64_t>(p[pos_] - '0');
      if (!overflowed) {
        if (sig > (kMax - digit) / 10) {
          overflowed = true;
        } else {
          sig = sig * 10 + digit;
        }
      }
      ++pos_;
    }
    significand = sig;
  } else {
    return unexpected(error_at_last_read("invalid number"));
  }
  if (pos_ < n && p[pos_] == '.') {
    is_integer = false;
    ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < n && is_digit(p[pos_])) ++pos_;
    if (pos_ == digits) {
      return unexpected(error_at_current(pos_ >= n ? "EOF while parsing a value" : "invalid number"));
    }
  }
  if (pos_ < n && (p[pos_] == 'e' || p[pos_] == 'E')) {
    is_integer = false;
    ++pos_;
    if (pos_ < n && (p[pos_] == '+' || p[pos_] == '-')) ++pos_;
    if (pos_ >= n) return unexpected(error_at_end("EOF while parsing a value"));
    if (!is_digit(p[pos_++])) return unexpected(error_at_last_read("invalid number"));
    while (pos_ < n && is_digit(p[pos_])) ++pos_;
  }
  return {};
}

Result<void, ReadError> JsonTextReader::skip_number() {
  bool is_integer = false;
  std::uint64_t significand = 0;
  bool overflowed = false;
  return scan_number(is_integer, significand, overflowed);
}

Result<Number, ReadError> JsonTextReader::read_number() {
  const std::size_t start = pos_;
  const bool negative = peek_byte() == '-';
  bool is_integer = false;
  std::uint64_t sig = 0;
  bool overflowed = false;
  TELVO_TRY_VOID(scan_number(is_integer, sig, overflowed));
  Number out;
  if (is_integer && !overflowed) {
    if (!negative) {
      out.kind = Number::Kind::Unsigned;
      out.u = sig;
      return out;
    }
    out.kind = Number::Kind::Negative;
    if (sig == 0) {
      out.kind = Number::Kind::Float;  // -0 is a float
      out.f = -0.0;
    } else if (sig <= (std::uint64_t{1} << 63)) {
      out.i = static_cast<std::int64_t>(0 - sig);  // wraps to INT64_MIN for 2^63
    } else {
      out.kind = Number::Kind::Float;
      out.f = -static_cast<double>(sig);
    }
    return out;
  }
  out.kind = Number::Kind::Float;
  const std::string_view text = input_.substr(start, pos_ - start);
  double d = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    if (magnitude_overflows(text)) return unexpected(error_at_last_read("number out of range"));
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return unexpected(error_at_last_read("invalid number"));  // not reached: grammar checked
  }
  out.f = d;
  return out;
}

Result<void, ReadError> JsonTextReader::read_ident(std::string_view word) {
  for (const char expected : word) {
    if (at_end()) return unexpected(error_at_end("EOF while parsing a value"));
    if (input_[pos_++] != expected) return unexpected(error_at_last_read("expected ident"));
  }
  return {};
}

// --- containers ------------------------------------------------------------------------------

Result<bool, ReadError> JsonTextReader::array_has_next(bool& first) {
  const int c = peek();
  if (c == kEnd) return unexpected(error_at_current("EOF while parsing a list"));
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return unexpected(error_at_current("expected `,` or `]`"));
  advance();
  const int next = peek();
  if (next == ']') return unexpected(error_at_current("trailing comma"));
  if (next == kEnd) return unexpected(error_at_current("EOF while parsing a value"));
  return true;
}

Result<void, ReadError> JsonTextReader::end_array() {
  const int c = peek();
  if (c == ']') {
    advance();
    return {};
  }
  if (c == kEnd) return unexpected(error_at_current("EOF while parsing a list"));
  if (c == ',') {
    advance();
    if (peek() == ']') return unexpected(error_at_current("trailing comma"));
  }
  return unexpected(error_at_current("trailing characters"));
}

Result<bool, ReadError> JsonTextReader::object_has_next_key(bool& first) {
  int c = peek();
  if (c == '}') return false;
  if (c == kEnd) return unexpected(error_at_current("EOF while parsing an object"));
  if (c == ',' && !first) {
    advance();
    c = peek();
  } else if (first) {
    first = false;
  } else {
    return unexpected(error_at_current("expected `,` or `}`"));
  }
  if (c == '"') return true;
  if (c == '}') return unexpected(error_at_current("trailing comma"));
  if (c == kEnd) return unexpected(error_at_current("EOF while parsing a value"));
  return unexpected(error_at_current("key must be a string"));
}

Result<void, ReadError> JsonTextReader::read_colon() {
  const int c = peek();
  if (c == ':') {
    advance();
    return {};
  }
  if (c == kEnd) return unexpected(error_at_current("EOF while parsing an object"));
  return unexpected(error_at_current("expected `:`"));
}

Result<void, ReadError> JsonTextReader::end_object() {
  const int c = peek();
  if (c == '}') {
    advance();
    return {};
  }
  if (c == kEnd) return unexpected(error_at_current("EOF while parsing an object"));
  if (c == ',') return unexpected(error_at_current("trailing comma"));
  return unexpected(error_at_current("trailing characters"));
}

Result<void, ReadError> JsonTextReader::finish() {
  if (peek() != kEnd) return unexpected(error_at_current("trailing characters"));
  return {};
}

// --- whole values ----------------------------------------------------------------------------

namespace {

// Builds a Value tree from the cursor. Elements and members of the open containers wait on two
// shared stacks until their container closes, so every array and object is allocated once at
// its final size. Scalars are built in their place on the stack; only containers, which grow
// the stacks while they are read, are read aside and moved in.
class TreeBuilder {
 public:
  explicit TreeBuilder(JsonTextReader& reader) : r_(reader) {}

  Result<void, ReadError> parse(Value& out) {
    const int c = r_.peek();
    if (c == '[') return parse_array(out);
    if (c == '{') return parse_object(out);
    return parse_scalar(c, [&](auto&& v) { out = Value(std::forward<decltype(v)>(v)); });
  }

 private:
  // A value that is no container, its first byte `c` at the cursor; `put` receives what a
  // Value is made from.
  template <typename Put>
  Result<void, ReadError> parse_scalar(int c, Put&& put) {
    switch (c) {
      case JsonTextReader::kEnd:
        return unexpected(r_.error_at_current("EOF while parsing a value"));
      case 'n':
        TELVO_TRY_VOID(r_.read_ident("null"));
        put(nullptr);
        return {};
      case 't':
        TELVO_TRY_VOID(r_.read_ident("true"));
        put(true);
        return {};
      case 'f':
        TELVO_TRY_VOID(r_.read_ident("false"));
        put(false);
        return {};
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        TELVO_TRY(const Number number, r_.read_number());
        switch (number.kind) {
          case Number::Kind::Unsigned: put(number.u); break;
          case Number::Kind::Negative: put(number.i); break;  // always < 0: the signed kind
          case Number::Kind::Float: put(number.f); break;
        }
        return {};
      }
      case '"': {
        TELVO_TRY(const std::string_view text, r_.read_string_view(scratch_));
        put(std::string(text));
        return {};
      }
      default: return unexpected(r_.error_at_current("expected value"));
    }
  }

  Result<void, ReadError> parse_array(Value& out) {
    TELVO_TRY_VOID(r_.enter_nesting());
    r_.advance();
    const std::size_t base = values_.size();
    bool first = true;
    for (;;) {
      TELVO_TRY(const bool more, r_.array_has_next(first));
      if (!more) break;
      const int c = r_.peek_byte();  // the element's first byte, whitespace skipped
      if (c == '[' || c == '{') {
        Value item;
        TELVO_TRY_VOID(c == '[' ? parse_array(item) : parse_object(item));
        values_.push_back(std::move(item));
      } else {
        TELVO_TRY_VOID(parse_scalar(c, [&](auto&& v) { values_.emplace_back(std::forward<decltype(v)>(v)); }));
      }
    }
    TELVO_TRY_VOID(r_.end_array());
    r_.leave_nesting();
    Array items(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(base)),
                std::make_move_iterator(values_.end()));
    values_.resize(base);
    out = Value(std::move(items));
    return {};
  }

  Result<void, ReadError> parse_object(Value& out) {
    TELVO_TRY_VOID(r_.enter_nesting());
    r_.advance();
    const std::size_t base = members_.size();
    bool first = true;
    for (;;) {
      TELVO_TRY(const bool more, r_.object_has_next_key(first));
      if (!more) break;
      TELVO_TRY(const std::string_view key_text, r_.read_string_view(scratch_));
      // Made before the value is read: the view may point into the scratch buffer.
      std::string key(key_text);
      TELVO_TRY_VOID(r_.read_colon());
      const int c = r_.peek();
      if (c == '[' || c == '{') {
        Value value;
        TELVO_TRY_VOID(c == '[' ? parse_array(value) : parse_object(value));
        members_.push_back(Member{std::move(key), std::move(value)});
      } else {
        TELVO_TRY_VOID(parse_scalar(c, [&](auto&& v) {
          members_.push_back(Member{std::move(key), Value(std::forward<decltype(v)>(v))});
        }));
      }
    }
    TELVO_TRY_VOID(r_.end_object());
    r_.leave_nesting();
    Object object;
    object.reserve(members_.size() - base);
    for (std::size_t k = base; k < members_.size(); ++k) {
      object.insert(std::move(members_[k].key), std::move(members_[k].value));
    }
    members_.resize(base);
    out = Value(std::move(object));
    return {};
  }

  JsonTextReader& r_;
  std::vector<Value> values_;
  std::vector<Member> members_;
  std::string scratch_;
};

}  // namespace

Result<Value, ReadError> JsonTextReader::read_value() {
  Value out;
  TreeBuilder builder(*this);
  TELVO_TRY_VOID(builder.parse(out));
  return out;
}

// Iterative: the open containers are kept as a byte stack ('[' or '{'), so a deep skipped value
// costs one byte per level and no call depth.
Result<void, ReadError> JsonTextReader::skip_value() {
  std::vector<char> stack;
  for (;;) {
    // A value is expected here.
    bool opened = false;
    switch (peek()) {
      case kEnd: return unexpected(error_at_current("EOF while parsing a value"));
      case 'n': TELVO_TRY_VOID(read_ident("null")); break;
      case 't': TELVO_TRY_VOID(read_ident("true")); break;
      case 'f': TELVO_TRY_VOID(read_ident("false")); break;
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': TELVO_TRY_VOID(skip_number()); break;
      case '"': TELVO_TRY_VOID(skip_string()); break;
      case '[':
      case '{':
        stack.push_back(input_[pos_]);
        advance();
        opened = true;
        break;
      default: return unexpected(error_at_current("expected value"));
    }

    // After an opening bracket: it may close at once. After a complete value: a ',' or the
    // innermost container's closing bracket, which may close further containers in turn.
    bool accept_comma = !opened;
    if (stack.empty()) return {};
    for (;;) {
      const char frame = stack.back();
      const int c = peek();
      if (c == kEnd) {
        return unexpected(
            error_at_current(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
      }
      if (c == ',' && accept_comma) {
        advance();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        advance();
        stack.pop_back();
        if (stack.empty()) return {};
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        return unexpected(
            error_at_current(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      }
      break;
    }

    // Inside an object the next thing is a key and a colon, then the member's value.
    if (stack.back() == '{') {
      const int c = peek();
      if (c == kEnd) return unexpected(error_at_current("EOF while parsing an object"));
      if (c != '"') return unexpected(error_at_current("key must be a string"));
      TELVO_TRY_VOID(skip_string());
      TELVO_TRY_VOID(read_colon());
    }
  }
}

}  // namespace telvo::json
