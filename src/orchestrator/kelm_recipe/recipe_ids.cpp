#include "orchestrator/kelm_recipe/recipe_ids.hpp"
#include "core/ascii.hpp"

namespace telvo::orchestrator {

bool is_saved_recipe_id(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  for (char c : id) {
    const bool ok = core::is_alnum(c) || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_valid_booth_product_id(std::string_view id) {
  if (id.empty() || id.size() > 20 || id.front() == '0') return false;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace telvo::orchestrator
