#include "orchestrator/kelm_recipe/shared_checks.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "core/control_characters.hpp"
#include "core/utf8.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::size_t kMaxMenuPathChars = 400;
constexpr std::array<std::string_view, 9> kReservedMenus = {"File",    "Edit",      "Help",       "Assets",    "Window",
                                                            "CONTEXT", "Component", "GameObject", "VRChat SDK"};

}  // namespace

bool check_reserved_menu_path(std::string_view path) {
  const std::size_t first_slash = path.find('/');
  if (first_slash == std::string_view::npos) return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('/', start);
    if ((end == std::string_view::npos ? path.size() : end) == start) return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (core::count_code_points(path) > kMaxMenuPathChars || core::contains_control_character(path)) return false;
  const std::string_view first = path.substr(0, first_slash);
  if (std::find(kReservedMenus.begin(), kReservedMenus.end(), first) != kReservedMenus.end()) return false;
  return path.find_first_of("#%&") == std::string_view::npos && path.find(" _") == std::string_view::npos;
}

bool validate_unique_text_list(std::span<const std::string> texts, std::size_t max_chars, std::size_t max_count) {
  if (texts.size() > max_count) return false;
  std::set<std::string_view> seen;
  for (const std::string& text : texts) {
    if (text.empty() || core::count_code_points(text) > max_chars || core::contains_control_character(text) ||
        !seen.insert(text).second) {
      return false;
    }
  }
  return true;
}

bool contains_colon(std::string_view text) { return text.find(':') != std::string_view::npos; }

}  // namespace telvo::orchestrator
