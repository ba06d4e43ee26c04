#include "core/hot_path.hpp"
#include "core/json_write.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace telvo::json {

namespace {

constexpr std::uint64_t kWriteOnes = 0x0101010101010101ull;
constexpr std::uint64_t kWriteHighs = 0x8080808080808080ull;

// For each byte, the letter written after the backslash, 'u' for \u00xx, 0 for none.
struct EscapeTable {
  char letter[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) letter[c] = 'u';
    letter[0x08] = 'b';
    letter[0x09] = 't';
    letter[0x0A] = 'n';
    letter[0x0C] = 'f';
    letter[0x0D] = 'r';
    letter[0x22] = '"';
    letter[0x5C] = '\\';
  }
};
constexpr EscapeTable kEscapes;

// Offset of the first byte at or after `i` that needs an escape, or `n`.
inline std::size_t next_escape(const char* p, std::size_t i, std::size_t n) {
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t q = w ^ (kWriteOnes * '"');
    const std::uint64_t b = w ^ (kWriteOnes * '\\');
    const std::uint64_t stop =
        ((q - kWriteOnes) & ~q) | ((b - kWriteOnes) & ~b) | ((w - kWriteOnes * 0x20) & ~w);
    if (stop & kWriteHighs) break;
    i += 8;
  }
  while (i < n && kEscapes.letter[static_cast<unsigned char>(p[i])] == 0) ++i;
  return i;
}

void write_compact(const Value& value, std::string& sink);

void write_scalar(const Value& value, std::string& sink) {
  switch (value.kind()) {
    case Kind::Null: sink.append("null", 4); break;
    case Kind::Bool:
      if (value.as_bool()) {
        sink.append("true", 4);
      } else {
        sink.append("false", 5);
      }
      break;
    case Kind::Unsigned: write_json_u64(value.as_unsigned(), sink); break;
    case Kind::Negative: write_json_i64(value.as_negative(), sink); break;
    case Kind::Float: write_json_f64(value.as_float(), sink); break;
    case Kind::String: write_json_string(value.as_string(), sink); break;
    case Kind::Array:
    case Kind::Object: break;
  }
}

void write_compact(const Value& value, std::string& sink) {
  switch (value.kind()) {
    case Kind::Array: {
      sink.push_back('[');
      bool first = true;
      for (const Value& item : value.as_array()) {
        if (!first) sink.push_back(',');
        first = false;
        write_compact(item, sink);
      }
      sink.push_back(']');
      break;
    }
    case Kind::Object: {
      sink.push_back('{');
      bool first = true;
      for (const Member& member : value.as_object()) {
        if (!first) sink.push_back(',');
        first = false;
        write_json_string(member.key, sink);
        sink.push_back(':');
        write_compact(member.value, sink);
      }
      sink.push_back('}');
      break;
    }
    default: write_scalar(value, sink);
  }
}

// Lays out the shortest digits `digits` (no sign, no trailing zeros) of decimal exponent `e`.
std::size_t layout_f64(const char* digits, int n, int e, char* out) {
  char* p = out;
  if (e >= -5 && e <= 15) {
    if (e >= n - 1) {
      std::memcpy(p, digits, static_cast<std::size_t>(n));
      p += n;
      std::memset(p, '0', static_cast<std::size_t>(e - n + 1));
      p += e - n + 1;
      *p++ = '.';
      *p++ = '0';
    } else if (e >= 0) {
      std::memcpy(p, digits, static_cast<std::size_t>(e + 1));
      p += e + 1;
      *p++ = '.';
      std::memcpy(p, digits + e + 1, static_cast<std::size_t>(n - e - 1));
      p += n - e - 1;
    } else {
      *p++ = '0';
      *p++ = '.';
      std::memset(p, '0', static_cast<std::size_t>(-e - 1));
      p += -e - 1;
      std::memcpy(p, digits, static_cast<std::size_t>(n));
      p += n;
    }
  } else {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, static_cast<std::size_t>(n - 1));
      p += n - 1;
    }
    *p++ = 'e';
    p = std::to_chars(p, p + 8, e).ptr;
  }
  return static_cast<std::size_t>(p - out);
}

// Spells a finite double into `out` (at least 40 bytes); returns the length.
std::size_t spell_f64(double d, char* out) {
  if (d == 0) {
    const char* text = std::signbit(d) ? "-0.0" : "0.0";
    const std::size_t len = std::strlen(text);
    std::memcpy(out, text, len);
    return len;
  }
  // Shortest round-trip digits in the form [-]d[.ddd]e(+|-)xx.
  char sci[40];
  const auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const char* p = sci;
  const char* end = r.ptr;
  std::size_t len = 0;
  if (*p == '-') {
    out[len++] = '-';
    ++p;
  }
  char digits[24];
  int n = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  int e = 0;
  if (p < end) {
    ++p;  // 'e'
    if (*p == '+') ++p;
    std::from_chars(p, end, e);
  }
  return len + layout_f64(digits, n, e, out + len);
}

}  // namespace

void write_json_indent(std::size_t level, std::string& sink) { sink.append(2 * level, ' '); }

TELVO_HOT void write_json_string(std::string_view text, std::string& sink) {
  sink.push_back('"');
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t run = 0;
  for (std::size_t i = next_escape(p, 0, n); i < n; i = next_escape(p, i, n)) {
    sink.append(p + run, i - run);
    const auto c = static_cast<unsigned char>(p[i]);
    const char letter = kEscapes.letter[c];
    if (letter == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      sink.append(esc, 6);
    } else {
      const char esc[2] = {'\\', letter};
      sink.append(esc, 2);
    }
    run = ++i;
  }
  sink.append(p + run, n - run);
  sink.push_back('"');
}

TELVO_HOT void write_json_u64(std::uint64_t n, std::string& sink) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  sink.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void write_json_i64(std::int64_t n, std::string& sink) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  sink.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void write_json_f64(double d, std::string& sink) {
  if (!std::isfinite(d)) {
    sink.append("null", 4);
    return;
  }
  char buf[48];
  sink.append(buf, spell_f64(d, buf));
}

std::string format_f64(double d) {
  std::string out;
  write_json_f64(d, out);
  return out;
}

void write_json_value(const Value& value, std::string& sink) { write_compact(value, sink); }

void write_json_value_pretty(const Value& value, std::string& sink, std::size_t level) {
  switch (value.kind()) {
    case Kind::Array: {
      const Array& items = value.as_array();
      if (items.empty()) {
        sink.append("[]", 2);
        return;
      }
      sink.push_back('[');
      bool first = true;
      for (const Value& item : items) {
        sink.append(first ? "\n" : ",\n");
        first = false;
        write_json_indent(level + 1, sink);
        write_json_value_pretty(item, sink, level + 1);
      }
      sink.push_back('\n');
      write_json_indent(level, sink);
      sink.push_back(']');
      return;
    }
    case Kind::Object: {
      const Object& members = value.as_object();
      if (members.empty()) {
        sink.append("{}", 2);
        return;
      }
      sink.push_back('{');
      bool first = true;
      for (const Member& member : members) {
        sink.append(first ? "\n" : ",\n");
        first = false;
        write_json_indent(level + 1, sink);
        write_json_string(member.key, sink);
        sink.append(": ", 2);
        write_json_value_pretty(member.value, sink, level + 1);
      }
      sink.push_back('\n');
      write_json_indent(level, sink);
      sink.push_back('}');
      return;
    }
    default: write_scalar(value, sink);
  }
}

namespace {

std::size_t decimal_digits(std::uint64_t n) {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

std::size_t compact_size_hint(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return 4;
    case Kind::Bool: return value.as_bool() ? 4 : 5;
    case Kind::Unsigned: return decimal_digits(value.as_unsigned());
    case Kind::Negative: return 1 + decimal_digits(0 - static_cast<std::uint64_t>(value.as_negative()));
    case Kind::Float: return 24;
    case Kind::String: return value.as_string().size() + 2;
    case Kind::Array: {
      const Array& items = value.as_array();
      std::size_t n = 2 + (items.empty() ? 0 : items.size() - 1);
      for (const Value& item : items) n += compact_size_hint(item);
      return n;
    }
    case Kind::Object: {
      const Object& members = value.as_object();
      std::size_t n = 2 + (members.empty() ? 0 : members.size() - 1);
      for (const Member& m : members) n += m.key.size() + 3 + compact_size_hint(m.value);
      return n;
    }
  }
  return 0;
}

std::size_t pretty_size_hint(const Value& value, std::size_t level) {
  // Each element or member: its separator and line feed, then its indentation; then the line feed
  // and indentation before the closing bracket.
  const std::size_t inner = 2 * (level + 1);
  switch (value.kind()) {
    case Kind::Array: {
      const Array& items = value.as_array();
      if (items.empty()) return 2;
      std::size_t n = 2 + 1 + 2 * level + 2 * items.size() - 1;
      for (const Value& item : items) n += inner + pretty_size_hint(item, level + 1);
      return n;
    }
    case Kind::Object: {
      const Object& members = value.as_object();
      if (members.empty()) return 2;
      std::size_t n = 2 + 1 + 2 * level + 2 * members.size() - 1;
      for (const Member& m : members) n += inner + m.key.size() + 4 + pretty_size_hint(m.value, level + 1);
      return n;
    }
    default: return compact_size_hint(value);
  }
}

std::string to_compact_string(const Value& value) {
  std::string out;
  out.reserve(compact_size_hint(value) + 16);
  write_json_value(value, out);
  return out;
}

std::string to_pretty_string(const Value& value) {
  std::string out;
  out.reserve(pretty_size_hint(value) + 16);
  write_json_value_pretty(value, out);
  return out;
}

}  // namespace telvo::json
