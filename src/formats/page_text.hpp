// Text rules of the BOOTH pages: white space is the Unicode White_Space set (core/unicode_text,
// U+3000 included); inline normalisation collapses every run into one space.
// Pure functions over UTF-8 text; any thread.
#pragma once

#include <string>
#include <string_view>

namespace telvo::formats {

// The pieces of `text` joined by single spaces: no white space at the ends, no run of two.
std::string normalize_inline_text(std::string_view text);
// Appends `text` inline-normalised to `out`: its runs of white space as one space, written only
// before a later piece. `pending_space` says a space is owed before the next piece; it carries
// across calls, so pieces appended one after the other collapse as one text.
void append_inline_text(std::string& out, std::string_view text, bool& pending_space);

// Line endings unified, each line normalised inline, no leading empty line, never two empty
// lines in a row, no trailing empty line.
std::string normalize_description_text(std::string_view text);

bool all_ascii_digits(std::string_view text);

}  // namespace telvo::formats
