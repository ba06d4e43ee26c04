// Text rules of the BOOTH pages: white space is the Unicode White_Space set (U+3000 included);
// trimming removes it at both ends; inline normalisation collapses every run into one space.
// Pure functions over UTF-8 text; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::formats {

// Byte length of the White_Space character that starts at `i`, 0 when none starts there.
std::size_t white_space_length_at(std::string_view text, std::size_t i);

std::string_view trim_white_space(std::string_view text);
// Trims only the end.
std::string_view trim_white_space_end(std::string_view text);
bool contains_white_space(std::string_view text);

// The non-empty pieces between runs of white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// The pieces of `text` joined by single spaces: no white space at the ends, no run of two.
std::string normalize_inline_text(std::string_view text);

// Line endings unified, each line normalised inline, no leading empty line, never two empty
// lines in a row, no trailing empty line.
std::string normalize_description_text(std::string_view text);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t count_code_points(std::string_view text);

// ASCII lower-casing; other bytes unchanged.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool all_ascii_digits(std::string_view text);

}  // namespace telvo::formats
