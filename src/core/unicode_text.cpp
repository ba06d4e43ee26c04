#include "core/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "core/unicode_case.hpp"

namespace telvo::core {

namespace {

// The code point starting at byte `i` and the offset after it; -1 for an ill-formed sequence.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto offset = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(bytes, offset, length, c);
  i = static_cast<std::size_t>(offset);
  return c;
}

// Start of the code point that ends at byte `end` (exclusive), and that code point.
UChar32 previous_code_point(std::string_view text, std::size_t& end) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto offset = static_cast<std::int32_t>(end);
  UChar32 c = 0;
  U8_PREV(bytes, 0, offset, c);
  end = static_cast<std::size_t>(offset);
  return c;
}

bool white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c) != 0; }

}  // namespace

bool is_unicode_white_space(char32_t c) { return white(static_cast<UChar32>(c)); }

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!white(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end;
    if (!white(previous_code_point(text, start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank_text(std::string_view text) { return trim_unicode_white_space(text).empty(); }

std::string normalize_search_text(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (std::string_view part : parts) {
    // Joining with a space and splitting again is the same as splitting each part.
    std::size_t i = 0;
    while (i < part.size()) {
      std::size_t start = i;
      std::size_t next = i;
      if (white(next_code_point(part, next))) {
        i = next;
        continue;
      }
      while (i < part.size()) {
        next = i;
        if (white(next_code_point(part, next))) break;
        i = next;
      }
      if (!joined.empty()) joined += ' ';
      joined.append(part.substr(start, i - start));
    }
  }
  return core::to_full_lower_case(joined);
}

}  // namespace telvo::core
