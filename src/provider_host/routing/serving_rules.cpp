#include "provider_host/routing/serving_rules.hpp"

namespace telvo::provider_host {

namespace {

constexpr bool rules_in_order() {
  for (std::size_t i = 0; i < std::size(kServingRules); ++i) {
    if (static_cast<std::size_t>(kServingRules[i].serving) != i) return false;
  }
  return std::size(kServingRules) == static_cast<std::size_t>(Serving::environment) + 1;
}
static_assert(rules_in_order(), "one rule per Serving, in its order");

}  // namespace

Needs needs_of(Serving serving) { return kServingRules[static_cast<std::size_t>(serving)].needs; }

std::optional<Serving> serving_of(std::string_view method) {
  std::optional<Serving> found;
  std::size_t longest = 0;
  for (const ServedName& served : kServedNames) {
    if (served.name.ends_with('.')) {
      if (method.starts_with(served.name) && served.name.size() > longest) {
        found = served.serving;
        longest = served.name.size();
      }
    } else if (method == served.name) {
      return served.serving;
    }
  }
  return found;
}

}  // namespace telvo::provider_host
