#include "orchestrator/kelm_scene_changes/face_tracking_facts.hpp"

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "core/encoding.hpp"
#include "core/control_characters.hpp"
#include "core/utf8.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/shared_checks.hpp"

namespace telvo::orchestrator {

namespace {

struct KnownProfile {
  std::string_view id;
  std::uint64_t reference_count;
};
constexpr std::array<KnownProfile, 3> kProfiles{{
    {"arkit52-v1", 52},
    {"unified-core12-v1", 12},
    {"sranipal-core12-v1", 12},
}};

bool clean_text_within(std::string_view text, std::size_t min, std::size_t max) {
  const std::size_t length = core::count_code_points(text);
  return length >= min && length <= max && !core::contains_control_character(text);
}

bool ends_with_cs(std::string_view path) {
  return path.size() >= 3 && path[path.size() - 3] == '.' && (path[path.size() - 2] | 0x20) == 'c' &&
         (path[path.size() - 1] | 0x20) == 's';
}

bool script_path_within(std::string_view path) {
  if (!path.starts_with("Assets/") || !ends_with_cs(path)) return false;
  if (!clean_text_within(path, 1, 1024) || path.find_first_of(":\\") != std::string_view::npos) return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool profile_within(const face_tracking::Profile& profile, std::uint32_t blend_shapes) {
  const KnownProfile* known = nullptr;
  for (const KnownProfile& entry : kProfiles) {
    if (entry.id == profile.id) known = &entry;
  }
  if (known == nullptr || profile.reference_count != known->reference_count) return false;
  if (profile.matched.size() > profile.reference_count || profile.matched.size() > blend_shapes) return false;
  return validate_unique_text_list(profile.matched, 100, profile.matched.size());
}

bool mesh_within(const face_tracking::Mesh& mesh) {
  if (!clean_text_within(mesh.renderer, 0, 1024)) return false;
  if (mesh.blend_shape_count > kMaxBlendShapes || (mesh.missing_mesh && mesh.blend_shape_count != 0)) return false;
  if (mesh.profiles.size() != kProfiles.size()) return false;
  std::set<std::string_view> ids;
  for (const face_tracking::Profile& profile : mesh.profiles) {
    if (!profile_within(profile, mesh.blend_shape_count) || !ids.insert(profile.id).second) return false;
  }
  return true;
}

bool facts_within(const face_tracking::Facts& facts) {
  if (facts.schema_version != "0.1" || facts.evidence != "unity_source") return false;
  if (!clean_text_within(facts.observed_at, 1, 64)) return false;
  if (facts.state != "partial" && facts.state != "observed" && facts.state != "no_avatar") return false;
  if (facts.runtime != "unknown" || facts.built_parameter_budget != "unknown") return false;
  if (facts.state == "observed" && facts.truncated) return false;
  if (facts.source_synced_parameter_bits > kMaxSyncedParameterBits) return false;
  if (facts.source_synced_parameter_bits != 0 && !facts.expression_parameters_observed) return false;
  if (facts.meshes.size() > kMaxFaceTrackingMeshes) return false;
  for (const face_tracking::Mesh& mesh : facts.meshes) {
    if (!mesh_within(mesh)) return false;
  }
  if (!validate_unique_text_list(facts.parameters, 256, kMaxFaceTrackingParameters)) return false;
  if (!validate_unique_text_list(facts.components, 256, kMaxFaceTrackingComponents)) return false;
  if (facts.patch_menus.size() > kMaxFaceTrackingMenus) return false;
  std::set<std::string_view> menu_ids;
  for (const FaceTrackingMenu& menu : facts.patch_menus) {
    if (!face_tracking_menu_within(menu) || !menu_ids.insert(menu.id).second) return false;
  }
  return true;
}

}  // namespace

bool face_tracking_menu_within(const FaceTrackingMenu& menu) {
  return menu.id.size() == 64 && core::is_lower_hex(menu.id) && clean_text_within(menu.source_id, 1, 100) &&
         script_path_within(menu.script_path) && check_reserved_menu_path(menu.menu_path);
}

Result<face_tracking::Facts, core::AppErrorV1> parse_face_tracking_facts(const json::Value& value) {
  auto read = parse_face_tracking_facts_value(value);
  if (!read) return unexpected(build_kelm_production_error(kelm_codes::receipt_invalid, "Invalid face tracking facts."));
  if (!facts_within(*read)) {
    return unexpected(build_kelm_production_error(kelm_codes::receipt_invalid, "Face tracking evidence exceeds its contract."));
  }
  return std::move(*read);
}

}  // namespace telvo::orchestrator
