// Windows file names: "\" and "/" both separate, and letter case is ignored.
#include "provider_host/families/shared/library_list_rules.hpp"

#include <algorithm>

#include "core/unicode_case.hpp"

namespace telvo::provider_host {

std::string source_path_collision_key(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return core::to_full_lower_case(join_path_components(text));
}

}  // namespace telvo::provider_host
