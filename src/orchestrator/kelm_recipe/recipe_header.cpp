#include "orchestrator/kelm_recipe/recipe_header.hpp"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>

#include "core/ascii.hpp"
#include "core/control_characters.hpp"
#include "core/encoding.hpp"
#include "core/utf8.hpp"
#include "orchestrator/field_checks.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/switch_groups.hpp"
#include "orchestrator/kelm_recipe/recipe_ids.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::size_t kMaxMaterials = 64;
constexpr std::size_t kMaxOutfits = 64;
constexpr std::size_t kMaxPackages = 64;
constexpr std::size_t kMaxLighting = 512;
constexpr std::size_t kMaxSdkFixes = 16;
constexpr std::size_t kMaxFits = 64;
constexpr std::size_t kMaxFitObjects = 2048;

template <typename Pred>
bool all_chars(std::string_view text, Pred pred) {
  return std::all_of(text.begin(), text.end(), pred);
}

bool is_lower_hex_of(std::string_view text, std::size_t size) {
  return text.size() == size && core::is_lower_hex(text);
}

bool is_editor_version(std::string_view version) {
  return version == "2022.3.22f1" || version == "2022.3.22f1c1";
}

bool is_package_name(std::string_view name) {
  return is_single_line_within(name, 240) && name.find_first_of("/\\:") == std::string_view::npos &&
         core::ascii_iends_with(name, ".unitypackage");
}

bool is_package_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && id.find('.') != std::string_view::npos &&
         all_chars(id, [](char c) { return core::is_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

bool is_package_version(std::string_view version) {
  return !version.empty() && version.size() <= 80 &&
         all_chars(version, [](char c) { return core::is_alnum(c) || c == '+' || c == '.' || c == '-'; });
}

bool is_bone(std::string_view bone) { return bone.size() <= 80 && !core::contains_control_character(bone); }

bool is_toggle_name(std::string_view name) {
  return core::count_code_points(name) <= 80 && !core::contains_control_character(name);
}

bool is_fit_object_path(std::string_view path) {
  if (core::count_code_points(path) > 512) return false;
  if (path.empty()) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == start) return false;
    if (slash == std::string_view::npos) return start < path.size();
    start = slash + 1;
  }
}

bool is_sdk_fix(std::string_view fix) {
  return !fix.empty() && core::count_code_points(fix) <= 600 && fix.find('\0') == std::string_view::npos;
}

Result<void, core::AppErrorV1> invalid(std::string_view message) {
  return unexpected(build_kelm_production_error(kelm_codes::recipe_invalid, std::string(message)));
}

}  // namespace

Result<void, core::AppErrorV1> check_recipe_header(const ProductionRecipe& recipe) {
  const std::string& version = recipe.format_version;
  const bool v04 = version == "0.4";
  if ((!v04 && version != "0.5" && version != "0.6") || !is_saved_recipe_id(recipe.recipe_id) ||
      !is_single_line_within(recipe.title, 120) || !is_editor_version(recipe.editor_version) || recipe.materials.empty() ||
      recipe.materials.size() > kMaxMaterials || recipe.outfits.empty() || recipe.outfits.size() > kMaxOutfits) {
    return invalid("Unsupported or malformed Recipe header.");
  }

  const bool optimizer = recipe.adjustments && recipe.adjustments->optimizer;
  if ((version == "0.6") != optimizer) {
    return invalid("Recipe formatVersion 0.6 is reserved for lines with Avatar Optimizer enabled.");
  }
  if (version == "0.6" && !recipe.packages.contains(std::string(kAvatarOptimizerPackageId))) {
    return unexpected(build_kelm_production_error(
        kelm_codes::recipe_invalid, "Recipe 0.6 requires a pinned " + std::string(kAvatarOptimizerPackageId) + " dependency."));
  }

  std::set<std::string_view> material_ids;
  for (const RecipeMaterial& material : recipe.materials) {
    const bool ok = is_lower_hex_of(material.sha256, 64) &&
                    (!v04 || (material.id == "m-" + material.sha256 && !material.booth_product_id)) &&
                    is_valid_bounded_id(material.id) && material_ids.insert(material.id).second &&
                    (!material.booth_product_id || is_valid_booth_product_id(*material.booth_product_id)) &&
                    is_package_name(material.package_name);
    if (!ok) return invalid("Recipe material references must identify bounded original packages.");
  }
  auto declared = [&](std::string_view id) { return material_ids.contains(id); };

  const RecipePrefab& avatar = recipe.avatar;
  if (!declared(avatar.material_id) || !is_valid_prefab_path(avatar.prefab_path) ||
      !is_valid_prefab_guid(version, avatar.prefab_guid)) {
    return invalid("Invalid Avatar reference.");
  }

  std::set<std::string_view> outfit_materials;
  for (const RecipeOutfit& outfit : recipe.outfits) {
    const bool ok = declared(outfit.material_id) && outfit_materials.insert(outfit.material_id).second &&
                    is_valid_prefab_path(outfit.prefab_path) && is_valid_prefab_guid(version, outfit.prefab_guid) &&
                    is_bone(outfit.bone) && is_toggle_name(outfit.toggle_name) &&
                    (outfit.mode != BindingMode::attach_to_bone || !outfit.bone.empty());
    if (!ok) return invalid("Invalid or ambiguous outfit declaration.");
  }

  if (!validate_recipe_switch_groups(recipe.outfits)) return invalid("Invalid switch group declaration.");

  const bool packages_ok =
      recipe.packages.size() <= kMaxPackages && recipe.packages.contains(std::string(kAvatarsSdkPackageId)) &&
      recipe.packages.contains(std::string(kModularAvatarPackageId)) &&
      std::all_of(recipe.packages.begin(), recipe.packages.end(),
                  [](const auto& entry) { return is_package_id(entry.first) && is_package_version(entry.second); });
  if (!packages_ok) return invalid("Recipe dependencies require exact observed package versions.");

  if (!recipe.adjustments) return {};
  const RecipeAdjustments& adjustments = *recipe.adjustments;
  if (adjustments.lighting.size() > kMaxLighting || adjustments.sdk_fixes.size() > kMaxSdkFixes) {
    return invalid("Recipe adjustments exceed their bounds.");
  }

  for (const RecipeLighting& lighting : adjustments.lighting) {
    const bool material_ok = v04 ? !lighting.material_id : (lighting.material_id && declared(*lighting.material_id));
    if (!material_ok || !is_valid_asset_path(lighting.material, ".mat") || !is_bounded_number_text(lighting.min) ||
        !is_bounded_number_text(lighting.max)) {
      return invalid("Recipe lighting adjustments name bounded material paths and serialized values.");
    }
  }

  if (!std::all_of(adjustments.sdk_fixes.begin(), adjustments.sdk_fixes.end(),
                   [](const std::string& fix) { return is_sdk_fix(fix); })) {
    return invalid("Recipe SDK fixes name the SDK's exact words.");
  }

  const bool fits_ok =
      adjustments.fits.size() <= kMaxFits &&
      std::all_of(adjustments.fits.begin(), adjustments.fits.end(), [&](const RecipeFit& fit) {
        const bool material_ok =
            declared(fit.material_id) && (!v04 || (fit.material_id.size() == 66 && fit.material_id.starts_with("m-")));
        return material_ok && fit.objects.size() <= kMaxFitObjects &&
               std::all_of(fit.objects.begin(), fit.objects.end(),
                           [](const FitObject& object) { return is_fit_object_path(object.path); });
      });
  if (!fits_ok) return invalid("Recipe fits reference declared material IDs with bounded object paths.");
  return {};
}

}  // namespace telvo::orchestrator
