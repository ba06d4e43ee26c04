// Whether a line the provider wrote is one of its start-up lines (kelm_provider/startup_lines.hpp):
// the text of one of them with each "{...}" standing for any run of characters.
#pragma once

#include <regex>
#include <string>
#include <string_view>

#include "kelm_provider/startup_lines.hpp"

namespace telvo::testing {

inline bool line_fits_text(std::string_view line, std::string_view text) {
  std::string pattern;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    const std::string_view literal = text.substr(at, close == std::string_view::npos ? std::string_view::npos : open - at);
    for (char c : literal) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern.push_back('\\');
      pattern.push_back(c);
    }
    if (close == std::string_view::npos) break;
    pattern += "(.*)";
    at = close + 1;
  }
  return std::regex_match(std::string(line), std::regex(pattern));
}

// The start-up line `line` fits, or empty when it fits none but the catch-all refusals ("TELVO
// KELM module failed: {error}" and its maintenance kin), which every refusal fits.
inline std::string startup_line_of(std::string_view line) {
  for (const std::string& text : kelm_provider::startup_lines()) {
    if (text == std::string(kelm_provider::kRefusalPrefix) + "{error}" ||
        text == std::string(kelm_provider::kMaintenancePrefix) + "{error}") {
      continue;
    }
    if (line_fits_text(line, text)) return text;
  }
  return {};
}

}  // namespace telvo::testing
