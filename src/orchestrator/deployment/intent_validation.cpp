#include "orchestrator/deployment/intent_validation.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/ascii.hpp"
#include "core/control_characters.hpp"
#include "orchestrator/deployment/deployment_codes.hpp"
#include "orchestrator/kelm_recipe/shared_checks.hpp"

namespace telvo::orchestrator {
namespace {

template <typename T>
bool has_repeats(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return std::adjacent_find(values.begin(), values.end()) != values.end();
}

bool lists_ok(const DeploymentIntent& intent) {
  if (intent.purposes.size() > 4) return false;
  if (intent.purposes.empty() && intent.tools.empty()) return false;
  if (intent.tools.size() > 4 || intent.reinstall_tools.size() > 4) return false;
  if (has_repeats(intent.tools) || has_repeats(intent.reinstall_tools)) return false;
  for (DeploymentTool tool : intent.reinstall_tools) {
    if (std::find(intent.tools.begin(), intent.tools.end(), tool) == intent.tools.end()) return false;
  }
  return !has_repeats(intent.purposes);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_device_name(std::string_view component) {
  const std::string_view stem = component.substr(0, component.find('.'));
  if (stem.empty()) return false;
  std::string upper(stem);
  for (char& c : upper) {
    c = core::ascii_upper(c);
  }
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kPlain.begin(), kPlain.end(), upper) != kPlain.end()) return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view rest = std::string_view(upper).substr(3);
  if (rest.size() == 1) return rest[0] >= '1' && rest[0] <= '9';
  // The superscript digits one, two and three in UTF-8.
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

bool editor_root_ok(std::string_view root) {
  if (root.size() < 4 || root.size() > 240) return false;
  if (!core::is_alpha(root[0]) || root[1] != ':' || !is_separator(root[2])) return false;
  if (core::contains_control_character(root)) return false;
  if (root.find_first_of("\"*<>?|") != std::string_view::npos) return false;
  if (contains_colon(root.substr(3))) return false;
  std::string_view rest = root.substr(3);
  while (true) {
    const std::size_t cut = rest.find_first_of("\\/");
    const std::string_view component = rest.substr(0, cut);
    if (component.empty() || component.back() == ' ' || component.back() == '.') return false;
    if (is_device_name(component)) return false;
    if (cut == std::string_view::npos) return true;
    rest.remove_prefix(cut + 1);
  }
}

}  // namespace

std::optional<std::string_view> validate_deployment_intent(const DeploymentIntent& intent) {
  if (!lists_ok(intent)) return deployment_codes::kInvalidIntent;
  if (!editor_root_ok(intent.editor_root)) return deployment_codes::kInvalidLocation;
  return std::nullopt;
}

}  // namespace telvo::orchestrator
