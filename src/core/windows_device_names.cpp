#include "core/windows_device_names.hpp"

#include "core/ascii.hpp"

namespace telvo::core {

bool is_windows_device_name(std::string_view component) {
  const std::string_view stem = component.substr(0, component.find('.'));
  std::string upper;
  for (char c : stem) upper += ascii_upper(c);
  while (!upper.empty() && upper.back() == ' ') upper.pop_back();
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == device) return true;
  }
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && is_digit(upper[3])) {
    return true;
  }
  // COM and LPT with a superscript digit (U+00B9, U+00B2, U+00B3).
  return upper.size() == 5 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] == '\xC2' &&
         (upper[4] == '\xB9' || upper[4] == '\xB2' || upper[4] == '\xB3');
}

std::optional<std::string> windows_device_component(std::string_view path) {
  while (!path.empty()) {
    const std::size_t cut = path.find_first_of("/\\");
    const std::string_view component = path.substr(0, cut);
    if (!component.empty() && is_windows_device_name(component)) return std::string(component);
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return std::nullopt;
}

}  // namespace telvo::core
