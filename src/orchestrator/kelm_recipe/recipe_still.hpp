// The still image of a saved recipe, read within its bound: at most 655,360 bytes beginning with
// the PNG signature. The file is checked without following links and read through one
// descriptor, never more than 655,361 bytes whatever its size at the time.
//
// Reads one file; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/result.hpp"

namespace telvo::orchestrator {

inline constexpr std::size_t kMaxRecipeStillBytes = 655'360;

// No image when nothing is at `path`; "recipe_image_invalid" for a link, a folder, another
// non-regular file or content out of bounds; "store_failed" when the system fails.
Result<std::optional<std::string>, core::AppErrorV1> read_bounded_recipe_png(const std::filesystem::path& path);

}  // namespace telvo::orchestrator
