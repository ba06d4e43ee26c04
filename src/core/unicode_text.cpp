#include "core/unicode_text.hpp"

#include <unicode/uchar.h>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"

namespace telvo::core {

namespace {

bool white(char32_t c) {
  // ASCII's White_Space is tab to carriage return and space: no property lookup.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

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

namespace {

// Calls `piece` with each non-empty piece between runs of White_Space, in order.
template <typename Piece>
void for_each_piece(std::string_view text, Piece&& piece) {
  std::size_t i = 0;
  std::size_t start = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (white(next_code_point(text, next))) {
      if (i > start) piece(text.substr(start, i - start));
      start = next;
    }
    i = next;
  }
  if (text.size() > start) piece(text.substr(start));
}

// Appends the pieces of `text` to `joined`, each after one space unless `joined` is empty.
// Joining parts with a space and splitting again is the same as splitting each part.
void append_words(std::string_view text, std::string& joined) {
  for_each_piece(text, [&joined](std::string_view piece) {
    if (!joined.empty()) joined += ' ';
    joined.append(piece);
  });
}

}  // namespace

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  for_each_piece(text, [&pieces](std::string_view piece) { pieces.push_back(piece); });
  return pieces;
}

std::string normalize_search_text(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (std::string_view part : parts) append_words(part, joined);
  return core::to_full_lower_case(joined);
}

std::string_view SearchTextBuffer::normalize(std::string_view text) {
  words_.clear();
  append_words(text, words_);
  lower_.clear();
  append_full_lower_case(words_, lower_);
  return lower_;
}

}  // namespace telvo::core
