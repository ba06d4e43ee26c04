#include "orchestrator/kelm_recipe/recipe_conversions.hpp"

#include <set>

#include "core/sha256.hpp"
#include "core/unicode_text.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/recipe_ids.hpp"

namespace telvo::orchestrator {

std::string_view strip_sha256_prefix(std::string_view sha256) {
  if (sha256.starts_with(core::kSha256Prefix)) sha256.remove_prefix(core::kSha256Prefix.size());
  return sha256;
}

Result<RecipeOutfit, core::AppErrorV1> capture_recipe_outfit(
    const OutfitSelection& outfit, const std::vector<PreparedSource>& sources,
    const std::map<std::string, std::string>& material_of_source, const std::vector<PrefabCandidate>& prefabs) {
  bool retained = false;
  for (const PreparedSource& source : sources) retained = retained || source.source_id == outfit.source_id;
  const auto material = material_of_source.find(outfit.source_id);
  // The second test cannot fail after the first passed: the capture maps every outfit's source.
  if (!retained || material == material_of_source.end()) {
    return unexpected(build_kelm_production_error(kelm_codes::recipe_invalid, "An observed outfit has no retained input."));
  }
  RecipeOutfit result;
  result.material_id = material->second;
  result.prefab_path = outfit.prefab_path;
  for (const PrefabCandidate& candidate : prefabs) {
    if (candidate.source_id == outfit.source_id && candidate.path == outfit.prefab_path) {
      result.prefab_guid = candidate.prefab_guid;
      break;
    }
  }
  result.mode = outfit.mode;
  result.bone = outfit.bone;
  result.toggle_name = outfit.toggle_name;
  result.active = outfit.active;
  result.saved = outfit.saved;
  result.group = outfit.group;
  return result;
}

OutfitSelection recipe_outfit_selection(const RecipeOutfit& outfit,
                                        const std::map<std::string, std::string>& source_of_material) {
  OutfitSelection selection;
  if (const auto it = source_of_material.find(outfit.material_id); it != source_of_material.end()) {
    selection.source_id = it->second;
  }
  selection.prefab_path = outfit.prefab_path;
  selection.mode = outfit.mode;
  selection.bone = outfit.bone;
  selection.toggle_name = core::is_blank_text(outfit.toggle_name) ? std::string() : outfit.toggle_name;
  selection.active = outfit.active;
  selection.saved = outfit.saved;
  selection.group = outfit.group;
  return selection;
}

std::vector<std::string> collect_source_ids_with_digest(const std::vector<PreparedSource>& sources,
                                                        std::string_view digest) {
  std::vector<std::string> ids;
  for (const PreparedSource& source : sources) {
    if (strip_sha256_prefix(source.sha256) == digest) ids.push_back(source.source_id);
  }
  return ids;
}

std::vector<std::string> valid_booth_candidates(const std::map<std::string, std::vector<std::string>>& candidates,
                                                const std::string& material_id) {
  std::set<std::string> kept;
  if (const auto it = candidates.find(material_id); it != candidates.end()) {
    for (const std::string& id : it->second) {
      if (is_valid_booth_product_id(id)) kept.insert(id);
    }
  }
  return {kept.begin(), kept.end()};
}

RecipeShareMaterial share_recipe_material(const RecipeMaterial& material,
                                          const std::map<std::string, std::vector<std::string>>& candidates,
                                          const std::map<std::string, std::string>& saved_choices,
                                          const std::map<std::string, std::string>& received_sources) {
  RecipeShareMaterial share;
  share.material_id = material.id;
  share.package_name = material.package_name;
  share.candidates = valid_booth_candidates(candidates, material.id);
  if (material.booth_product_id) {
    share.selected_product_id = material.booth_product_id;
  } else if (const auto saved = saved_choices.find(material.sha256); saved != saved_choices.end()) {
    share.selected_product_id = saved->second;
  } else if (const auto received = received_sources.find(material.id); received != received_sources.end()) {
    share.selected_product_id = received->second;
  } else if (share.candidates.size() == 1) {
    share.selected_product_id = share.candidates.front();
  }
  return share;
}

Result<std::pair<std::string, std::string>, core::AppErrorV1> share_material_source(
    const RecipeShareMaterial& material, const std::map<std::string, std::string>& reviewed) {
  if (const auto chosen = reviewed.find(material.material_id); chosen != reviewed.end()) {
    return std::pair<std::string, std::string>(material.material_id, chosen->second);
  }
  if (material.selected_product_id) {
    return std::pair<std::string, std::string>(material.material_id, *material.selected_product_id);
  }
  return unexpected(build_kelm_production_error(
      kelm_codes::recipe_source_missing, "Choose a BOOTH source for " + material.package_name + " before sharing."));
}

FitRef applied_fit_reference(const AppliedFit& fit) { return FitRef{fit.source_id, fit.fit_id, fit.name}; }

}  // namespace telvo::orchestrator
