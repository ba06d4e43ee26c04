// Full Unicode lower-case mapping (root locale, Greek final sigma included) of UTF-8 text: the
// one case mapping of the system, used for search texts, list filters and collision keys.
// Ill-formed bytes pass through unchanged. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace telvo::core {

std::string to_full_lower_case(std::string_view text);
// Same, appended to `out`: a caller lower-casing many texts reuses one buffer.
void append_full_lower_case(std::string_view text, std::string& out);

}  // namespace telvo::core
