// Unicode text rules: the one white-space rule of the system (the Unicode White_Space property:
// ASCII tab to carriage return and space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000), trimming and splitting at it, and the search text (lower-cased
// with core/unicode_case). Stateless; any thread. Text is UTF-8 (stepped through with core/utf8);
// ill-formed bytes are never white space and pass through the case mapping unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/unicode_case.hpp"

namespace telvo::core {

bool is_unicode_white_space(char32_t c);

// `text` without the White_Space characters at both ends.
std::string_view trim_unicode_white_space(std::string_view text);
// Same, at the end only.
std::string_view trim_unicode_white_space_end(std::string_view text);
bool is_blank_text(std::string_view text);
bool contains_unicode_white_space(std::string_view text);
// The non-empty pieces between runs of White_Space.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

// The search text of a product: `parts` joined by one space, split at White_Space with empty
// pieces dropped, joined by one ASCII space, then lower-cased in full.
std::string normalize_search_text(const std::vector<std::string_view>& parts);

// The search text of one text at a time, built in buffers kept between calls: a caller
// normalizing many texts allocates only while the buffers grow. Same bytes as
// normalize_search_text({text}).
class SearchTextBuffer {
 public:
  // Valid until the next call or the buffer's end.
  std::string_view normalize(std::string_view text);

 private:
  std::string words_;  // the pieces joined by single spaces
  std::string lower_;
};

}  // namespace telvo::core
