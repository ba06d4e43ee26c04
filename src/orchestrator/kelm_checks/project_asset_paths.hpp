// The asset paths of a work project that the lighting and texture-memory checks accept: a
// '/'-separated text under "Assets/" whose every component is a plain name, without the
// characters Windows refuses in file names and without control characters. Material paths end in
// ".mat" (any ASCII case); texture paths are any such asset but a ".meta" file.
//
// Pure functions; any thread; none fails.
#pragma once

#include <string_view>

namespace telvo::orchestrator {

inline constexpr std::size_t kMaxProjectAssetPathBytes = 4096;

bool is_project_material_path(std::string_view path);
bool is_project_texture_path(std::string_view path);

}  // namespace telvo::orchestrator
