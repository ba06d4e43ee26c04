// The product key of a BOOTH product: "booth:" followed by 1 to 20 decimal digits, the first not
// "0". The one rule every method that takes a product key checks it by, so that no method takes a
// key another refuses.
//
// Pure function; any thread.
#pragma once

#include <string_view>

namespace telvo::bdl_store {

bool is_booth_product_key(std::string_view key);

}  // namespace telvo::bdl_store
