#include "core/hot_path.hpp"
#include "core/json_text_reader.hpp"

#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "core/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace telvo::json {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

using core::hex_value;
using core::is_digit;

// Offset of the first byte at or after `i` that ends a plain run inside a string: '"', '\\' or
// a byte below 0x20 (or `n`). `high` collects the top bits of the bytes passed over, so the
// caller knows whether UTF-8 needs checking. Sixteen bytes at a time where SSE2 is there (every
// x86-64), eight otherwise; the last few bytes of the input one by one.
inline std::size_t skip_plain(const char* p, std::size_t i, std::size_t n, std::uint64_t& high) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  while (i + 16 <= n) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Unsigned w <= 0x1F exactly where min(w, 0x1F) == w.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(w, below_space), w);
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)), control);
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
    const auto highs = static_cast<unsigned>(_mm_movemask_epi8(w));
    if (stops != 0) {
      const int k = __builtin_ctz(stops);
      if ((highs & ((1u << k) - 1)) != 0) high |= kHighs;
      return i + static_cast<std::size_t>(k);
    }
    if (highs != 0) high |= kHighs;
    i += 16;
  }
#endif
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

// Exact powers of ten as doubles (10^22 is the last one a double holds exactly).
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common numbers read without the full conversion: integers of up to 19 digits, and decimals
// whose digits fit a double exactly scaled by an exact power of ten (one correctly rounded
// operation, as the full conversion would give); other well-formed decimals of up to 19 digits
// by the full conversion of their text. `p[start]` is '-' or a digit. Gives the offset after the
// number, or 0 for anything else (left to the full reader from the same place).
inline std::size_t read_plain_number(const char* p, std::size_t n, std::size_t start, Number& out) {
  std::size_t i = start;
  const bool negative = p[i] == '-';
  if (negative) ++i;
  const std::size_t digits = i;
  std::uint64_t sig = 0;
  while (i < n && is_digit(p[i])) sig = sig * 10 + static_cast<std::uint64_t>(p[i++] - '0');
  std::size_t count = i - digits;
  if (count == 0 || count > 19 || (count > 1 && p[digits] == '0')) return 0;
  const bool fraction = i < n && p[i] == '.';
  if (!fraction && !(i < n && (p[i] == 'e' || p[i] == 'E'))) {
    if (!negative) {
      out.kind = Number::Kind::Unsigned;
      out.u = sig;
    } else if (sig == 0) {
      out.kind = Number::Kind::Float;  // -0 is a float
      out.f = -0.0;
    } else if (sig <= (std::uint64_t{1} << 63)) {
      out.kind = Number::Kind::Negative;
      out.i = static_cast<std::int64_t>(0 - sig);  // wraps to INT64_MIN for 2^63
    } else {
      out.kind = Number::Kind::Float;
      out.f = -static_cast<double>(sig);
    }
    return i;
  }
  std::int64_t exponent = 0;
  if (fraction) {
    const std::size_t first = ++i;
    while (i < n && is_digit(p[i])) sig = sig * 10 + static_cast<std::uint64_t>(p[i++] - '0');
    count += i - first;
    if (i == first || count > 19) return 0;
    exponent = -static_cast<std::int64_t>(i - first);
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) minus = p[i++] == '-';
    const std::size_t first = i;
    std::int64_t e = 0;
    while (i < n && is_digit(p[i]) && i - first < 4) e = e * 10 + (p[i++] - '0');
    if (i == first || (i < n && is_digit(p[i]))) return 0;
    exponent += minus ? -e : e;
  }
  if (sig > (std::uint64_t{1} << 53) || exponent < -22 || exponent > 22) {
    // Well formed, but not exact in one operation: the full conversion of the same text.
    double d = 0;
    const auto r = std::from_chars(p + start, p + i, d);
    if (r.ec != std::errc() || r.ptr != p + i) return 0;
    out.kind = Number::Kind::Float;
    out.f = d;
    return i;
  }
  double d = static_cast<double>(sig);
  d = exponent < 0 ? d / kExactPowersOfTen[-exponent] : d * kExactPowersOfTen[exponent];
  out.kind = Number::Kind::Float;
  out.f = negative ? -d : d;
  return i;
}

}  // namespace

double Number::as_f64() const {
  switch (kind) {
    case Kind::Unsigned: return static_cast<double>(u);
    case Kind::Negative: return static_cast<double>(i);
    case Kind::Float: break;
  }
  return f;
}

// Sixteen bytes at a time where SSE2 is there; eight spaces at a time, and the last bytes of the
// input, by words and bytes.
std::size_t JsonTextReader::skip_blanks(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  while (i + 16 <= n) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i blank = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(w, space), _mm_cmpeq_epi8(w, tab)),
        _mm_or_si128(_mm_cmpeq_epi8(w, line_feed), _mm_cmpeq_epi8(w, carriage_return)));
    const auto others = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
    if (others != 0) return i + static_cast<std::size_t>(__builtin_ctz(others));
    i += 16;
  }
#endif
  constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
  constexpr std::uint64_t kBlanks = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r');
  for (;;) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w == kSpaces) {
        i += 8;
        continue;
      }
    }
    if (i >= n) return i;
    const auto c = static_cast<unsigned char>(p[i]);
    if (c > ' ' || ((kBlanks >> c) & 1) == 0) return i;
    ++i;
  }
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

ReadError JsonTextReader::error_at_current(const char* message) const {
  return error_at_index(std::string(message), pos_ + 1);
}

ReadError JsonTextReader::error_at_last_read(const char* message) const {
  return error_at_index(std::string(message), pos_);
}

ReadError JsonTextReader::error_at_end(const char* message) const {
  return error_at_index(std::string(message), input_.size());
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
TELVO_HOT Result<void, ReadError> JsonTextReader::scan_string(std::string& out, bool& copied, std::size_t& begin,
                                                              std::size_t& end) {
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

TELVO_HOT Result<std::string_view, ReadError> JsonTextReader::read_string_view(std::string& scratch) {
  bool copied = false;
  std::size_t begin = 0;
  std::size_t end = 0;
  TELVO_TRY_VOID(scan_string(scratch, copied, begin, end));
  if (copied) return std::string_view(scratch);
  return input_.substr(begin, end - begin);
}

TELVO_HOT Result<void, ReadError> JsonTextReader::read_string_into(std::string& out) {
  out.clear();
  bool copied = false;
  std::size_t begin = 0;
  std::size_t end = 0;
  TELVO_TRY_VOID(scan_string(out, copied, begin, end));
  if (!copied) out.assign(input_.data() + begin, end - begin);
  return {};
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
  Number out;
  if (const std::size_t end = read_plain_number(input_.data(), input_.size(), pos_, out); end != 0) {
    pos_ = end;
    return out;
  }
  return read_other_number();
}

Result<Number, ReadError> JsonTextReader::read_other_number() {
  const std::size_t start = pos_;
  Number out;
  const bool negative = peek_byte() == '-';
  bool is_integer = false;
  std::uint64_t sig = 0;
  bool overflowed = false;
  TELVO_TRY_VOID(scan_number(is_integer, sig, overflowed));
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

TELVO_HOT Result<bool, ReadError> JsonTextReader::object_has_next_key(bool& first) {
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

TELVO_HOT Result<void, ReadError> JsonTextReader::read_colon() {
  const int c = peek();
  if (c == ':') {
    advance();
    return {};
  }
  if (c == kEnd) return unexpected(error_at_current("EOF while parsing an object"));
  return unexpected(error_at_current("expected `:`"));
}

TELVO_HOT Result<void, ReadError> JsonTextReader::end_object() {
  const int c = peek();
  if (c == '}') {
    advance();
    return {};
  }
  if (c == kEnd) return unexpected(error_at_current("EOF while parsing an object"));
  if (c == ',') return unexpected(error_at_current("trailing comma"));
  return unexpected(error_at_current("trailing characters"));
}

TELVO_HOT Result<void, ReadError> JsonTextReader::finish() {
  if (peek() != kEnd) return unexpected(error_at_current("trailing characters"));
  return {};
}

// --- whole values ----------------------------------------------------------------------------

// Fills the parsed tree's values and members in place. Every value it fills is a fresh null (a
// default-constructed Value or Member), which holds nothing to release, so the new content is
// constructed over it without destroying it first.
class TreeAssembly {
 public:
  static std::vector<Member>& members(Object& object) { return object.members_; }

  static void set_bool(Value& fresh, bool b) {
    fresh.kind_ = Kind::Bool;
    fresh.bool_ = b;
  }
  static void set_unsigned(Value& fresh, std::uint64_t n) {
    fresh.kind_ = Kind::Unsigned;
    fresh.unsigned_ = n;
  }
  static void set_negative(Value& fresh, std::int64_t n) {
    fresh.kind_ = Kind::Negative;
    fresh.negative_ = n;
  }
  static void set_float(Value& fresh, double d) {
    fresh.kind_ = Kind::Float;
    fresh.float_ = d;
  }
  static void construct_string(Value& fresh, const char* text, std::size_t size) {
    std::construct_at(&fresh.string_, text, size);
    fresh.kind_ = Kind::String;
  }

  static void construct_key(Member& fresh, const char* text, std::size_t size) {
    std::construct_at(&fresh.key, text, size);
  }
};

// Builds a Value tree from the cursor. Elements and members of the open containers wait on a
// shared stack of small slots (a literal, a number, where a string's text is, or a finished
// container) until their container closes; only then are they made, in place and at their final
// size. Finished containers wait as Values on a second stack, in the order of their slots. Keys
// of object members wait on a third stack.
//
// Plain tokens (strings without escapes, integers of up to 19 digits, short decimals, literals,
// separators) are read here in place. Anything else, every error included, goes to the reader's
// own operation from the same cursor, so texts and positions are exactly the reader's.
class JsonTextReader::TreeBuilder {
 public:
  explicit TreeBuilder(JsonTextReader& reader)
      : r_(reader), p_(reader.input_.data()), n_(reader.input_.size()) {}

  Result<void, ReadError> parse(Value& out) {
    TELVO_TRY_VOID(parse_element(r_.peek()));
    std::size_t next_container = 0;
    fill(out, slots_.back(), next_container);
    return {};
  }

 private:
  // One pending value. Strings are a stretch of the input or of decoded_ (texts with escapes);
  // a container is the next one on containers_.
  // Sixteen bytes, so that a long array's pending elements stay small beside the tree.
  struct Slot {
    enum class Tag : std::uint8_t { Null, True, False, Unsigned, Negative, Float, Text, Decoded, Container };
    static constexpr unsigned kTagBits = 4;

    Tag tag() const { return static_cast<Tag>(tag_and_size & ((1u << kTagBits) - 1)); }
    std::size_t size() const { return static_cast<std::size_t>(tag_and_size >> kTagBits); }

    std::uint64_t tag_and_size;  // the tag, and above it a string's size
    union {
      std::uint64_t u;
      std::int64_t i;
      double f;
      std::size_t offset;  // Text, Decoded
    };
  };

  void push(Slot::Tag tag) { slots_.emplace_back().tag_and_size = static_cast<std::uint64_t>(tag); }

  // Where a key's text is: a stretch of the input, or of decoded_ for a key with escapes.
  struct KeyText {
    std::size_t offset;
    std::size_t size;
    bool decoded;
  };

  // Objects up to this size check repeated keys through a small bit filter; larger ones take
  // Object::set, whose index keeps them linear.
  static constexpr std::size_t kFilteredObjectSize = 16;

  int byte() const { return r_.peek_byte(); }

  void skip_whitespace() { r_.skip_whitespace(); }

  void push_text(std::size_t offset, std::size_t size, bool decoded) {
    Slot& slot = slots_.emplace_back();
    const Slot::Tag tag = decoded ? Slot::Tag::Decoded : Slot::Tag::Text;
    slot.tag_and_size = (static_cast<std::uint64_t>(size) << Slot::kTagBits) | static_cast<std::uint64_t>(tag);
    slot.offset = offset;
  }

  // Makes the value of `slot` in `fresh`, a default-constructed Value. `next_container` counts
  // the containers taken so far by the slots of the same parent.
  void fill(Value& fresh, const Slot& slot, std::size_t& next_container) {
    switch (slot.tag()) {
      case Slot::Tag::Null: return;
      case Slot::Tag::True: TreeAssembly::set_bool(fresh, true); return;
      case Slot::Tag::False: TreeAssembly::set_bool(fresh, false); return;
      case Slot::Tag::Unsigned: TreeAssembly::set_unsigned(fresh, slot.u); return;
      case Slot::Tag::Negative: TreeAssembly::set_negative(fresh, slot.i); return;
      case Slot::Tag::Float: TreeAssembly::set_float(fresh, slot.f); return;
      case Slot::Tag::Text: TreeAssembly::construct_string(fresh, p_ + slot.offset, slot.size()); return;
      case Slot::Tag::Decoded:
        TreeAssembly::construct_string(fresh, decoded_.data() + slot.offset, slot.size());
        return;
      case Slot::Tag::Container: fresh = std::move(containers_[next_container++]); return;
    }
  }

  // A value that is no container, its first byte `c` at the cursor, pushed onto the slot stack.
  Result<void, ReadError> parse_scalar(int c) {
    switch (c) {
      case JsonTextReader::kEnd:
        return unexpected(r_.error_at_current("EOF while parsing a value"));
      case 'n':
        TELVO_TRY_VOID(literal("null"));
        push(Slot::Tag::Null);
        return {};
      case 't':
        TELVO_TRY_VOID(literal("true"));
        push(Slot::Tag::True);
        return {};
      case 'f':
        TELVO_TRY_VOID(literal("false"));
        push(Slot::Tag::False);
        return {};
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return parse_number();
      case '"': {
        std::string_view text;
        if (plain_string(text)) {
          push_text(static_cast<std::size_t>(text.data() - p_), text.size(), false);
        } else {
          TELVO_TRY(text, r_.read_string_view(scratch_));
          push_text(decoded_.size(), text.size(), true);
          decoded_.append(text);
        }
        return {};
      }
      default: return unexpected(r_.error_at_current("expected value"));
    }
  }

  Result<void, ReadError> literal(std::string_view word) {
    if (n_ - r_.pos_ >= word.size() && std::memcmp(p_ + r_.pos_, word.data(), word.size()) == 0) {
      r_.pos_ += word.size();
      return {};
    }
    return r_.read_ident(word);
  }

  // A string at the cursor with no escape and no control byte before its closing quote (and, for
  // bytes, valid UTF-8): consumed and viewed in the input. Else the cursor stays and false.
  // Inlined into both callers: it runs for every key and string, and on a short key the call's
  // register saves and restores cost about as much as the scan.
  [[gnu::always_inline]] bool plain_string(std::string_view& text) {
    const std::size_t open = r_.pos_;
    std::uint64_t high = 0;
    const std::size_t close = skip_plain(p_, open + 1, n_, high);
    if (close >= n_ || p_[close] != '"') return false;
    text = std::string_view(p_ + open + 1, close - open - 1);
    if (r_.kind_ == InputKind::ByteSlice && (high & kHighs) != 0 && !core::is_valid_utf8(text)) {
      return false;
    }
    r_.pos_ = close + 1;
    return true;
  }

  // The common numbers in place (read_plain_number); anything else by the reader's own number
  // reading from the same cursor.
  Result<void, ReadError> parse_number() {
    Number number;
    if (const std::size_t end = read_plain_number(p_, n_, r_.pos_, number); end != 0) {
      r_.pos_ = end;
    } else {
      TELVO_TRY(number, r_.read_other_number());
    }
    switch (number.kind) {
      case Number::Kind::Unsigned:
        push(Slot::Tag::Unsigned);
        slots_.back().u = number.u;
        break;
      case Number::Kind::Negative:  // always < 0
        push(Slot::Tag::Negative);
        slots_.back().i = number.i;
        break;
      case Number::Kind::Float:
        push(Slot::Tag::Float);
        slots_.back().f = number.f;
        break;
    }
    return {};
  }

  // The value at the cursor (whitespace skipped) pushed onto the slot stack.
  Result<void, ReadError> parse_element(int c) {
    if (c == '[') return parse_array();
    if (c == '{') return parse_object();
    return parse_scalar(c);
  }

  // A finished container goes onto the container stack in place of the children it took.
  void push_container(std::size_t slot_base, std::size_t container_base, std::size_t decoded_base,
                      Value&& container) {
    slots_.resize(slot_base);
    push(Slot::Tag::Container);
    containers_.resize(container_base);
    containers_.push_back(std::move(container));
    decoded_.resize(decoded_base);
  }

  // Cursor at '['.
  Result<void, ReadError> parse_array() {
    TELVO_TRY_VOID(r_.enter_nesting());
    ++r_.pos_;
    const std::size_t base = slots_.size();
    const std::size_t container_base = containers_.size();
    const std::size_t decoded_base = decoded_.size();
    bool first = true;
    for (;;) {
      skip_whitespace();
      int c = byte();
      if (c == ']') break;
      bool plain = false;
      if (first) {
        plain = c != JsonTextReader::kEnd;
      } else if (c == ',') {
        const std::size_t comma = r_.pos_++;
        skip_whitespace();
        c = byte();
        plain = c != ']' && c != JsonTextReader::kEnd;
        if (!plain) r_.pos_ = comma;
      }
      if (plain) {
        first = false;
      } else {
        TELVO_TRY(const bool more, r_.array_has_next(first));
        if (!more) break;
        c = byte();
      }
      TELVO_TRY_VOID(parse_element(c));
    }
    ++r_.pos_;  // ']'
    r_.leave_nesting();
    Value container{Array()};
    Array& array = container.as_array();
    array.reserve(slots_.size() - base);
    std::size_t next_container = container_base;
    for (std::size_t s = base; s < slots_.size(); ++s) fill(array.emplace_back(), slots_[s], next_container);
    push_container(base, container_base, decoded_base, std::move(container));
    return {};
  }

  // Cursor at '{'.
  Result<void, ReadError> parse_object() {
    TELVO_TRY_VOID(r_.enter_nesting());
    ++r_.pos_;
    const std::size_t base = slots_.size();
    const std::size_t container_base = containers_.size();
    const std::size_t decoded_base = decoded_.size();
    const std::size_t key_base = keys_.size();
    bool first = true;
    for (;;) {
      skip_whitespace();
      const int c = byte();
      if (c == '}') break;
      bool plain = false;
      if (first) {
        plain = c == '"';
      } else if (c == ',') {
        const std::size_t comma = r_.pos_++;
        skip_whitespace();
        plain = byte() == '"';
        if (!plain) r_.pos_ = comma;
      }
      if (plain) {
        first = false;
      } else {
        TELVO_TRY(const bool more, r_.object_has_next_key(first));
        if (!more) break;
      }
      std::string_view key;
      if (plain_string(key)) {
        keys_.push_back(KeyText{static_cast<std::size_t>(key.data() - p_), key.size(), false});
      } else {
        // Kept now: the view may point into the scratch buffer.
        TELVO_TRY(key, r_.read_string_view(scratch_));
        keys_.push_back(KeyText{decoded_.size(), key.size(), true});
        decoded_.append(key);
      }
      skip_whitespace();
      if (byte() == ':') {
        ++r_.pos_;
      } else {
        TELVO_TRY_VOID(r_.read_colon());
      }
      skip_whitespace();
      TELVO_TRY_VOID(parse_element(byte()));
    }
    ++r_.pos_;  // '}'
    r_.leave_nesting();
    Value container{Object()};
    Object& object = container.as_object();
    const std::size_t count = keys_.size() - key_base;
    std::size_t next_container = container_base;
    if (count <= kFilteredObjectSize) {
      fill_small_object(object, key_base, base, next_container);
    } else {
      object.reserve(count);
      for (std::size_t k = key_base, s = base; k < keys_.size(); ++k, ++s) {
        Value value;
        fill(value, slots_[s], next_container);
        object.set(std::string(key_text(keys_[k])), std::move(value));
      }
    }
    keys_.resize(key_base);
    push_container(base, container_base, decoded_base, std::move(container));
    return {};
  }

  std::string_view key_text(const KeyText& key) const {
    return std::string_view((key.decoded ? decoded_.data() : p_) + key.offset, key.size);
  }

  // Members made in place, in order. A key seen before (its bit in a 256-bit filter of key
  // hashes already set, and then found among the members made) keeps its first position and
  // takes the later value, as Object::set does.
  void fill_small_object(Object& object, std::size_t key_base, std::size_t slot_base,
                         std::size_t& next_container) {
    std::vector<Member>& members = TreeAssembly::members(object);
    members.reserve(keys_.size() - key_base);
    std::uint64_t seen[4] = {0, 0, 0, 0};
    for (std::size_t k = key_base, s = slot_base; k < keys_.size(); ++k, ++s) {
      const std::string_view key = key_text(keys_[k]);
      const unsigned bit = key_filter_bit(key);
      const std::uint64_t mask = std::uint64_t{1} << (bit & 63);
      if ((seen[bit >> 6] & mask) != 0) {
        if (Member* earlier = find_member(members, key)) {
          earlier->value = Value();
          fill(earlier->value, slots_[s], next_container);
          continue;
        }
      }
      seen[bit >> 6] |= mask;
      Member& member = members.emplace_back();
      TreeAssembly::construct_key(member, key.data(), key.size());
      fill(member.value, slots_[s], next_container);
    }
  }

  // 0-255 from the key's length and its first, middle and last bytes.
  static unsigned key_filter_bit(std::string_view key) {
    const std::size_t size = key.size();
    std::uint64_t h = size;
    if (size > 0) {
      h = h * 0x100 + static_cast<unsigned char>(key[0]);
      h = h * 0x100 + static_cast<unsigned char>(key[size / 2]);
      h = h * 0x100 + static_cast<unsigned char>(key[size - 1]);
    }
    return static_cast<unsigned>((h * 0x9E3779B97F4A7C15ull) >> 56);
  }

  static Member* find_member(std::vector<Member>& members, std::string_view key) {
    for (Member& member : members) {
      if (member.key == key) return &member;
    }
    return nullptr;
  }

  JsonTextReader& r_;
  const char* p_;
  std::size_t n_;
  std::vector<Slot> slots_;
  std::vector<Value> containers_;
  std::vector<KeyText> keys_;
  // Decoded texts of the pending strings and keys that had escapes.
  std::string decoded_;
  std::string scratch_;
};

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

// --- skim ------------------------------------------------------------------------------------

namespace {

// One string at `i` (its opening quote): the offset after its closing quote, or 0 when it is
// not certainly valid. Escapes of a surrogate are left to the exact reader. The raw body is
// valid UTF-8 exactly when the decoded text is (escapes are ASCII and decode to whole code points).
[[gnu::always_inline]] inline std::size_t skim_string(const char* p, std::size_t i, std::size_t n, bool check_utf8) {
  const std::size_t body = i + 1;
  std::uint64_t high = 0;
  std::size_t j = body;
  for (;;) {
    j = skip_plain(p, j, n, high);
    if (j >= n) return 0;
    const char c = p[j];
    if (c == '"') break;
    if (c != '\\' || j + 1 >= n) return 0;  // a control byte, or the input ends
    const char e = p[j + 1];
    if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      j += 2;
      continue;
    }
    if (e != 'u' || j + 6 > n) return 0;
    int code = 0;
    for (std::size_t k = j + 2; k < j + 6; ++k) {
      const int h = hex_value(p[k]);
      if (h < 0) return 0;
      code = code * 16 + h;
    }
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    j += 6;
  }
  if (check_utf8 && (high & kHighs) != 0 && !core::is_valid_utf8(std::string_view(p + body, j - body))) return 0;
  return j + 1;
}

// One number at `i` ('-' or a digit): the offset after it, or 0 when it is malformed or its
// magnitude may leave the double range (at most 10^300 is accepted here).
[[gnu::always_inline]] inline std::size_t skim_number(const char* p, std::size_t i, std::size_t n) {
  std::size_t j = i;
  if (p[j] == '-') ++j;
  const std::size_t digits = j;
  if (j >= n || !is_digit(p[j])) return 0;
  if (p[j] == '0') {
    ++j;
    if (j < n && is_digit(p[j])) return 0;
  } else {
    while (j < n && is_digit(p[j])) ++j;
  }
  const auto whole_digits = static_cast<std::int64_t>(j - digits);
  if (j < n && p[j] == '.') {
    const std::size_t fraction = ++j;
    while (j < n && is_digit(p[j])) ++j;
    if (j == fraction) return 0;
  }
  std::int64_t exponent = 0;
  if (j < n && (p[j] == 'e' || p[j] == 'E')) {
    ++j;
    bool negative = false;
    if (j < n && (p[j] == '+' || p[j] == '-')) negative = p[j++] == '-';
    const std::size_t exponent_digits = j;
    while (j < n && is_digit(p[j])) {
      if (j - exponent_digits >= 6) return 0;
      exponent = exponent * 10 + (p[j++] - '0');
    }
    if (j == exponent_digits) return 0;
    if (negative) exponent = -exponent;
  }
  return whole_digits + exponent <= 300 ? j : 0;
}

// A literal at `i`: the offset after it, or 0.
std::size_t skim_literal(const char* p, std::size_t i, std::size_t n) {
  for (const std::string_view word : {std::string_view("null"), std::string_view("true"), std::string_view("false")}) {
    if (p[i] == word[0] && n - i >= word.size() && std::memcmp(p + i, word.data(), word.size()) == 0) {
      return i + word.size();
    }
  }
  return 0;
}

}  // namespace

TELVO_HOT bool JsonTextReader::skim_value() {
  const char* p = input_.data();
  const std::size_t n = input_.size();
  const bool check_utf8 = kind_ == InputKind::ByteSlice;
  char open[kNestingLimit];  // the open brackets; never more than remaining_depth_ - 1
  int depth = 0;
  int remaining = remaining_depth_;
  // The next non-blank byte: the common case (none to skip) inline.
  const auto blanks = [&](std::size_t k) __attribute__((always_inline)) {
    return k < n && static_cast<unsigned char>(p[k]) > ' ' ? k : skip_blanks(p, k, n);
  };
  std::size_t i = blanks(pos_);
  // After an object's '{' or ',': the key and its colon, `i` then at the value.
  const auto key = [&]() __attribute__((always_inline)) -> bool {
    i = blanks(i);
    if (i >= n || p[i] != '"') return false;
    i = skim_string(p, i, n, check_utf8);
    if (i == 0) return false;
    i = blanks(i);
    if (i >= n || p[i] != ':') return false;
    ++i;
    return true;
  };
  for (;;) {
    // A value starts at `i` (after blanks).
    i = blanks(i);
    if (i >= n) return false;
    const char c = p[i];
    if (c == '[' || c == '{') {
      if (--remaining == 0) return false;
      open[depth++] = c;
      i = blanks(i + 1);
      if (i < n && p[i] == (c == '[' ? ']' : '}')) {
        --depth;
        ++remaining;
        ++i;
      } else {
        if (c == '{' && !key()) return false;
        continue;
      }
    } else {
      if (c == '"') {
        i = skim_string(p, i, n, check_utf8);
      } else if (c == '-' || is_digit(c)) {
        i = skim_number(p, i, n);
      } else {
        i = skim_literal(p, i, n);
      }
      if (i == 0) return false;
    }
    // After a value: close what ends here, until a ',' asks for the next value.
    for (;;) {
      if (depth == 0) {
        pos_ = i;
        return true;
      }
      i = blanks(i);
      if (i >= n) return false;
      const char inner = open[depth - 1];
      if (p[i] == (inner == '[' ? ']' : '}')) {
        --depth;
        ++remaining;
        ++i;
        continue;
      }
      if (p[i] != ',') return false;
      ++i;
      if (inner == '{' && !key()) return false;
      break;
    }
  }
}

}  // namespace telvo::json
