#include "orchestrator/kelm_checks/project_asset_paths.hpp"

#include "core/ascii.hpp"
#include "core/control_characters.hpp"

namespace telvo::orchestrator {

namespace {

// 7 to 4096 bytes under "Assets/", no reserved or control character, and every component
// non-empty, neither "." nor "..", ending neither in "." nor in a blank.
bool is_project_asset_path(std::string_view path) {
  if (path.size() < 7 || path.size() > kMaxProjectAssetPathBytes || !path.starts_with("Assets/")) return false;
  if (path.find_first_of("<>\"*:?\\|") != std::string_view::npos || core::contains_control_character(path)) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.back() == '.' || part.back() == ' ') return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

bool is_project_material_path(std::string_view path) {
  return is_project_asset_path(path) && core::ascii_iends_with(path, ".mat");
}

bool is_project_texture_path(std::string_view path) {
  return is_project_asset_path(path) && !core::ascii_iends_with(path, ".meta");
}

}  // namespace telvo::orchestrator
