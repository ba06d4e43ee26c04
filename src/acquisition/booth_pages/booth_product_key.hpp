// The product key of a BOOTH product: "booth:" followed by 1 to 20 decimal digits, the first not
// "0". Pure function; any thread.
#pragma once

#include <string_view>

namespace telvo::acquisition {

bool is_booth_product_key(std::string_view key);

}  // namespace telvo::acquisition
