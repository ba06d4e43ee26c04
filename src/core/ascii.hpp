// ASCII letter case: the rules of names that ignore case only for the letters A to Z (URL schemes
// and hosts, HTTP header names, file extensions, device names, keywords). Every other byte,
// UTF-8 sequences included, passes unchanged. Full Unicode case mapping is core/unicode_case.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace telvo::core {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Equal when A to Z and a to z count as the same letters.
bool ascii_iequals(std::string_view a, std::string_view b);
// `text` ends with `suffix`, letters compared as in ascii_iequals.
bool ascii_iends_with(std::string_view text, std::string_view suffix);

}  // namespace telvo::core
