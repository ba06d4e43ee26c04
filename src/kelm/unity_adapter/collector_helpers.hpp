// Small helpers that route families use while they check parameters: required text members,
// identifier bytes and the address of a marketplace product page. (Listing orders, the recipe
// filter and the catalog items are in orchestrator/listing_orders, kelm_recipe/recipe_list and
// bdl_store/catalog_results; the legacy paths of known packages in known_packages/known_package_rules.)
//
// Pure functions; any thread.
#pragma once

#include <span>
#include <string_view>

#include "core/json_value.hpp"

namespace telvo::kelm {

// True when every named member of `object` is a string of at least one character (an empty
// list of names: true; a non-object: false unless the list is empty).
bool has_nonempty_string_fields(const json::Value& object, std::span<const std::string_view> names);

// True when the text holds a byte other than an ASCII letter or digit, "-", ".", ":" or "_".
bool has_non_identifier_byte(std::string_view text);

// Whether `page_address` is the product page of `product_number` under `base_address` for one
// of the languages ja, en, ko, zh-cn, zh-tw (with ".json" appended for a JSON document).
bool match_formatted_catalog_key(std::string_view page_address, std::string_view base_address,
                                 std::string_view product_number, bool json_document);

}  // namespace telvo::kelm
