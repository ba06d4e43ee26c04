// Comparing paths by their components: "a//b", "a/b/" and "a/b" name the same path; names are
// compared byte for byte, without case folding and without resolving "." or "..".
//
// Pure functions; any thread.
#pragma once

#include <filesystem>
#include <span>

namespace telvo::core {

bool paths_equal_by_components(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `inner` equals `outer` or lies below it, by components.
bool path_within_by_components(const std::filesystem::path& inner, const std::filesystem::path& outer);
// Whether some path of `paths` equals `path` by components; false for an empty list.
bool paths_contain(const std::filesystem::path& path, std::span<const std::filesystem::path> paths);

}  // namespace telvo::core
