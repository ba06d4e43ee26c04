// UTF-8 at the byte level: well-formedness, stepping through text one code point at a time,
// encoding a code point, counting code points. Unicode properties (white space, case) are in
// core/unicode_text and core/unicode_case. Pure functions; any thread.
//
// Ill-formed input decodes to U+FFFD, one per maximal ill-formed prefix as the Unicode standard
// recommends (the rule of core::utf8_lossy), so stepping never stalls and never skips the lead
// byte of a well-formed character that follows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace telvo::core {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The code point that starts at byte `i` (< text.size()); moves `i` past it.
char32_t next_code_point(std::string_view text, std::size_t& i);
// The code point that ends at byte `end` (> 0); moves `end` to its first byte.
char32_t previous_code_point(std::string_view text, std::size_t& end);

// Appends the UTF-8 form of `c` (1 to 4 bytes).
void append_utf8(std::string& out, char32_t c);

// Code points of well-formed text: the bytes that are not continuation bytes.
std::size_t count_code_points(std::string_view text);

}  // namespace telvo::core
