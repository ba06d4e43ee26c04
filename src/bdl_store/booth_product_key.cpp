#include "bdl_store/booth_product_key.hpp"

#include <algorithm>

#include "core/ascii.hpp"

namespace telvo::bdl_store {

bool is_booth_product_key(std::string_view key) {
  constexpr std::string_view kPrefix = "booth:";
  if (!key.starts_with(kPrefix)) return false;
  const std::string_view digits = key.substr(kPrefix.size());
  return !digits.empty() && digits.size() <= 20 && digits.front() != '0' &&
         std::all_of(digits.begin(), digits.end(), core::is_digit);
}

}  // namespace telvo::bdl_store
