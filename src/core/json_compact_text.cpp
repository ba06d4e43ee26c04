#include "core/json_compact_text.hpp"

#include <cstddef>
#include <cstring>

#include "core/ascii.hpp"

namespace telvo::json {

namespace {

constexpr int kCompactDeepest = 64;
constexpr std::size_t kCompactMostMembers = 16;

// The value of a lower-case hex digit, -1 for anything else (the writer spells \u00xx lower-case).
constexpr int lower_hex_digit(char c) {
  if (core::is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A string from its opening quote to just after its closing one, or nullptr. Only the escapes the
// writer makes: \" \\ \b \t \n \f \r, and \u00xx for the other bytes below 0x20. Since each text has
// one such spelling, two strings spelled alike are equal and the other way round.
const char* scan_compact_string(const char* p, const char* end) {
  for (++p; p < end;) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c < 0x20) return nullptr;
    if (c != '\\') {
      ++p;
      continue;
    }
    if (end - p < 2) return nullptr;
    const char e = p[1];
    if (e == '"' || e == '\\' || e == 'b' || e == 't' || e == 'n' || e == 'f' || e == 'r') {
      p += 2;
      continue;
    }
    if (e != 'u' || end - p < 6 || p[2] != '0' || p[3] != '0' || (p[4] != '0' && p[4] != '1')) return nullptr;
    const int low = lower_hex_digit(p[5]);
    if (low < 0) return nullptr;
    const int code = (p[4] - '0') * 16 + low;
    if (code == 0x08 || code == 0x09 || code == 0x0A || code == 0x0C || code == 0x0D) return nullptr;
    p += 6;
  }
  return nullptr;
}

// An integer as the writer spells it: no leading zero, no "-0", at most 18 digits (within both
// integer kinds of the reader); a fraction or an exponent is left to the long way.
const char* scan_compact_integer(const char* p, const char* end) {
  const char* digits = *p == '-' ? p + 1 : p;
  const char* q = digits;
  while (q < end && core::is_digit(*q)) ++q;
  const auto count = static_cast<std::size_t>(q - digits);
  if (count == 0 || count > 18) return nullptr;
  if (*digits == '0' && (count > 1 || digits != p)) return nullptr;
  if (q < end && (*q == '.' || *q == 'e' || *q == 'E')) return nullptr;
  return q;
}

const char* scan_compact_word(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return nullptr;
  return p + word.size();
}

const char* scan_compact_value(const char* p, const char* end, int depth);

const char* scan_compact_array(const char* p, const char* end, int depth) {
  if (++p < end && *p == ']') return p + 1;
  for (;;) {
    p = scan_compact_value(p, end, depth + 1);
    if (p == nullptr || p == end) return nullptr;
    if (*p == ']') return p + 1;
    if (*p++ != ',') return nullptr;
  }
}

// An object whose keys all differ (the reader keeps one member of a repeated key).
const char* scan_compact_object(const char* p, const char* end, int depth) {
  if (++p < end && *p == '}') return p + 1;
  std::string_view keys[kCompactMostMembers];
  for (std::size_t count = 0;; ++count) {
    if (count == kCompactMostMembers || p == end || *p != '"') return nullptr;
    const char* key_end = scan_compact_string(p, end);
    if (key_end == nullptr) return nullptr;
    const std::string_view key(p, static_cast<std::size_t>(key_end - p));
    for (std::size_t i = 0; i < count; ++i) {
      if (keys[i] == key) return nullptr;
    }
    keys[count] = key;
    p = key_end;
    if (p == end || *p++ != ':') return nullptr;
    p = scan_compact_value(p, end, depth + 1);
    if (p == nullptr || p == end) return nullptr;
    if (*p == '}') return p + 1;
    if (*p++ != ',') return nullptr;
  }
}

const char* scan_compact_value(const char* p, const char* end, int depth) {
  if (p == end) return nullptr;
  switch (*p) {
    case '"': return scan_compact_string(p, end);
    case 't': return scan_compact_word(p, end, "true");
    case 'f': return scan_compact_word(p, end, "false");
    case 'n': return scan_compact_word(p, end, "null");
    case '[': return depth == kCompactDeepest ? nullptr : scan_compact_array(p, end, depth);
    case '{': return depth == kCompactDeepest ? nullptr : scan_compact_object(p, end, depth);
    default: return *p == '-' || core::is_digit(*p) ? scan_compact_integer(p, end) : nullptr;
  }
}

}  // namespace

bool is_compact_json_text(std::string_view text) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  return scan_compact_value(text.data(), end, 0) == end;
}

}  // namespace telvo::json
