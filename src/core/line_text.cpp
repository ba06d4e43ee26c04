#include "core/line_text.hpp"

#include <cstdio>

#include "core/utf8.hpp"

namespace telvo::core {

std::string fill_line(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(text.size() + 64);
  const std::string_view* value = values.begin();
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos || value == values.end()) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    out.append(*value++);
    at = close + 1;
  }
  return out;
}

namespace {

std::string escaped(std::string_view bytes, bool quoted) {
  std::string out;
  out.reserve(bytes.size() + (quoted ? 2 : 0));
  if (quoted) out.push_back('"');
  char hex[12];
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t from = at;
    const char32_t c = next_code_point(bytes, at);
    const std::string_view sequence = bytes.substr(from, at - from);
    if (c == kReplacementCharacter && sequence != "\xEF\xBF\xBD") {
      // Bytes that are no UTF-8: each one in hexadecimal.
      for (const char byte : sequence) {
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(byte));
        out += hex;
      }
    } else if (c >= 0x80) {
      out.append(sequence);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
      out += hex;
    } else {
      if (quoted && (c == '"' || c == '\\')) out.push_back('\\');
      out.push_back(static_cast<char>(c));
    }
  }
  if (quoted) out.push_back('"');
  return out;
}

}  // namespace

std::string shown_text(std::string_view bytes) { return escaped(bytes, false); }

std::string debug_text(std::string_view bytes) { return escaped(bytes, true); }

}  // namespace telvo::core
