#include "core/unicode_text.hpp"

#include <unicode/uchar.h>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"

namespace telvo::core {

namespace {

bool white(char32_t c) { return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// Byte length of the White_Space character at `i`, 0 when another character starts there.
std::size_t white_length_at(std::string_view text, std::size_t i) {
  std::size_t next = i;
  return white(next_code_point(text, next)) ? next - i : 0;
}

}  // namespace

bool is_unicode_white_space(char32_t c) { return white(c); }

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = white_length_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  return trim_unicode_white_space_end(text.substr(begin));
}

std::string_view trim_unicode_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end;
    if (!white(previous_code_point(text, start))) break;
    end = start;
  }
  return text.substr(0, end);
}

bool is_blank_text(std::string_view text) { return trim_unicode_white_space(text).empty(); }

bool contains_unicode_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t next = i;
    if (white(next_code_point(text, next))) return true;
    i = next;
  }
  return false;
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  std::size_t start = 0;
  while (i < text.size()) {
    const std::size_t n = white_length_at(text, i);
    if (n == 0) {
      next_code_point(text, i);
      continue;
    }
    if (i > start) pieces.push_back(text.substr(start, i - start));
    i += n;
    start = i;
  }
  if (text.size() > start) pieces.push_back(text.substr(start));
  return pieces;
}

std::string normalize_search_text(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (std::string_view part : parts) {
    // Joining with a space and splitting again is the same as splitting each part.
    for (std::string_view piece : split_unicode_white_space(part)) {
      if (!joined.empty()) joined += ' ';
      joined.append(piece);
    }
  }
  return core::to_full_lower_case(joined);
}

}  // namespace telvo::core
