// Small predicates kept with the library download code for neighbouring features: the embedded
// editor package check before SDK uploads and local tests, the product key list of the terms
// routes, and the name checks of the known-package guide. Pure functions (the first reads one
// file); any thread.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"

namespace telvo::acquisition {

// True when project root / "Packages/com.dwex.telvo" / relative path cannot be read or its bytes
// differ from `expected`. Never writes.
bool embedded_package_file_differs(const std::filesystem::path& project_root, std::string_view relative_path,
                                   std::string_view expected);

// "booth:" + 1 to 20 digits, the first not "0".
bool is_product_key(std::string_view text);
// 1 to 500 entries, each a JSON string that is a product key, none twice.
bool valid_product_key_list(const json::Array& values);

// Some name of the sources (first, then second) is not in `listed`.
bool any_name_unlisted(std::span<const std::string> first, std::span<const std::string> second,
                       std::span<const std::string> listed);
// Some name of the sources is neither in `main` nor in any of `groups`.
bool any_name_outside_lists(std::span<const std::string> first, std::span<const std::string> second,
                            std::span<const std::string> main, std::span<const std::vector<std::string>> groups);

}  // namespace telvo::acquisition
