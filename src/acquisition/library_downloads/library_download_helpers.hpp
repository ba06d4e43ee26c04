// Small predicates kept with the library download code for a neighbouring feature: the product
// key list of the terms routes. Pure functions; any thread.
#pragma once

#include <string_view>

#include "core/json_value.hpp"

namespace telvo::acquisition {

// "booth:" + 1 to 20 digits, the first not "0".
bool is_product_key(std::string_view text);
// 1 to 500 entries, each a JSON string that is a product key, none twice.
bool valid_product_key_list(const json::Array& values);

}  // namespace telvo::acquisition
