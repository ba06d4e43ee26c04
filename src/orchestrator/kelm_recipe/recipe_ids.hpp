// Id rules that several recipe operations share.
//
// Pure functions; any thread.
#pragma once

#include <string_view>

namespace telvo::orchestrator {

// A saved recipe id: 1 to 100 ASCII letters, digits and "-".
bool is_saved_recipe_id(std::string_view id);

// A BOOTH product id: 1 to 20 ASCII digits, the first not "0".
bool is_valid_booth_product_id(std::string_view id);

}  // namespace telvo::orchestrator
