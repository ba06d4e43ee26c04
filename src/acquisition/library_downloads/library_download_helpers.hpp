// Small predicates kept with the library download code for neighbouring features: the product
// key list of the terms routes, and the name checks of the known-package guide (the editor
// package check lives with the package, unity_bridge/editor_package.hpp). Pure functions; any
// thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"

namespace telvo::acquisition {

// 1 to 500 entries, each a JSON string that is a product key (bdl_store::is_booth_product_key),
// none twice.
bool valid_product_key_list(const json::Array& values);

// Some name of the sources (first, then second) is not in `listed`; with no names, false.
bool any_name_unlisted(std::span<const std::string> first, std::span<const std::string> second,
                       std::span<const std::string> listed);
// Some name of the sources is neither in `main` nor in any of `groups`.
bool any_name_outside_lists(std::span<const std::string> first, std::span<const std::string> second,
                            std::span<const std::string> main, std::span<const std::vector<std::string>> groups);

}  // namespace telvo::acquisition
