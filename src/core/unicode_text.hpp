// Unicode text rules: trimming and splitting at the Unicode White_Space characters, and the
// search text (lower-cased with core/unicode_case), as search texts and trimmed labels need them.
// Stateless; any thread. Text is UTF-8; ill-formed bytes are never white space and pass through
// the case mapping unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/unicode_case.hpp"

namespace telvo::core {

bool is_unicode_white_space(char32_t c);

// `text` without the White_Space characters at both ends.
std::string_view trim_unicode_white_space(std::string_view text);
bool is_blank_text(std::string_view text);

// The search text of a product: `parts` joined by one space, split at White_Space with empty
// pieces dropped, joined by one ASCII space, then lower-cased in full.
std::string normalize_search_text(const std::vector<std::string_view>& parts);

}  // namespace telvo::core
