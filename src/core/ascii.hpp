// ASCII letter case: the rules of names that ignore case only for the letters A to Z (URL schemes
// and hosts, HTTP header names, file extensions, device names, keywords). Every other byte,
// UTF-8 sequences included, passes unchanged. Full Unicode case mapping is core/unicode_case.
// Beside them the ASCII digits, letters and hexadecimal digits of the formats that name them so
// (numbers, timestamps, versions, URLs, escapes); no byte of a UTF-8 sequence is one of them.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace telvo::core {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
// The value of a hexadecimal digit of either case; -1 for any other byte.
constexpr int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_hex_digit(char c) { return hex_value(c) >= 0; }
// A lower-case hexadecimal digit (the form of the digests this system writes).
constexpr bool is_lower_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// A byte of the ids this system and its stores take as names (of records, documents, runs,
// sessions: they become file names): an ASCII letter or digit, "_" or "-".
constexpr bool is_id_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }
// 1 to `max_bytes` bytes, each an id byte.
bool is_id_text(std::string_view text, std::size_t max_bytes);
// Every byte an ASCII digit, and at least one.
bool is_digits(std::string_view text);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Equal when A to Z and a to z count as the same letters.
bool ascii_iequals(std::string_view a, std::string_view b);
// `text` ends with `suffix`, letters compared as in ascii_iequals.
bool ascii_iends_with(std::string_view text, std::string_view suffix);

}  // namespace telvo::core
