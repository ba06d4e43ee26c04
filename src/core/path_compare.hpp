// Comparing paths by their components, as this system compares the names of files: "a//b", "a/b/"
// and "a/b" name the same path on both systems.
// - Linux: names compared byte for byte (Linux names keep their letter case), "." and ".." not
//   resolved.
// - Windows: each path first in the form Windows itself gives it (GetFullPathNameW: "/" read as
//   "\", "." and ".." resolved, the trailing dots and spaces of the last name dropped; the "\\?\"
//   prefix taken off; the 8.3 short names of what exists made long with GetLongPathNameW, asked
//   only of a path holding a '~' as every short name Windows makes does), then names compared
//   without letter case as the file system compares them (CompareStringOrdinal).
// Links are not resolved here: a containment check compares the canonical_path forms of both sides
// (core/fs.hpp), and this comparison where a side does not exist.
//
// Any thread. On Windows the comparison may read the file system (the long names), and a relative
// path is taken against the current folder.
#pragma once

#include <filesystem>
#include <span>

namespace telvo::core {

bool paths_equal_by_components(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `inner` equals `outer` or lies below it, by components.
bool path_within_by_components(const std::filesystem::path& inner, const std::filesystem::path& outer);
// Whether some path of `paths` equals `path` by components; false for an empty list.
bool paths_contain(const std::filesystem::path& path, std::span<const std::filesystem::path> paths);

// `path` in the form in which this system compares it: the path itself on Linux; on Windows its
// full path as above, without the "\\?\" prefix (which std::filesystem's Windows build does not
// parse: it takes "\\?\C:\a" for a relative path).
std::filesystem::path comparison_form(const std::filesystem::path& path);

}  // namespace telvo::core
