// The product name of a Unity project: the "productName:" lines of ProjectSettings.asset,
// rewritten when a project is created from a template or imported as a copy.
//
// No locks; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace telvo::project_manager {

// Replaces every line whose text after its leading white space starts with "productName:" by
// that white space, "productName: " and the name as a JSON string literal; the file is then
// written with "\n" line ends. A file that cannot be read as UTF-8 text, or has no such line,
// is left untouched (success). A failed write is the write's error text.
Result<void, std::string> write_project_product_name(const std::filesystem::path& asset, std::string_view name);

}  // namespace telvo::project_manager
