#include "orchestrator/field_checks.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/control_characters.hpp"
#include "core/encoding.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

namespace telvo::orchestrator {

bool is_valid_bounded_id(std::string_view text) { return core::is_id_text(text, 100); }

bool is_single_line_within(std::string_view text, std::size_t max_chars) {
  return !core::is_blank_text(text) && core::count_code_points(text) <= max_chars && !core::contains_control_character(text);
}

bool is_valid_asset_path(std::string_view text, std::string_view suffix) {
  if (text.size() < 7 || text.size() > 2048) return false;
  if (!text.starts_with("Assets/") || !text.ends_with(suffix)) return false;
  if (text.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return false;
  std::string_view rest = text;
  while (true) {
    const std::size_t cut = rest.find('/');
    const std::string_view component = rest.substr(0, cut);
    if (component.empty() || component == "." || component == "..") return false;
    if (cut == std::string_view::npos) return true;
    rest.remove_prefix(cut + 1);
  }
}

bool is_valid_prefab_path(std::string_view text) { return is_valid_asset_path(text, ".prefab"); }

bool is_valid_prefab_guid(std::string_view format_version, const std::optional<std::string>& guid) {
  if (!guid) return true;
  if (format_version != "0.5" && format_version != "0.6") return false;
  return guid->size() == 32 && core::is_lower_hex(*guid);
}

bool is_bounded_number_text(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && core::is_digit(text[i])) ++i;
    return i - from;
  };
  if (text[i] == '-') ++i;
  if (i >= text.size()) return false;
  if (text[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

}  // namespace telvo::orchestrator
