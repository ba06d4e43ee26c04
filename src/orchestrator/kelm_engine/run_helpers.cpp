#include "orchestrator/kelm_engine/run_helpers.hpp"

#include <algorithm>

#include "orchestrator/kelm_engine/run_text.hpp"

namespace telvo::orchestrator {

namespace {

std::string_view capitalised_role(SourceRole role) {
  switch (role) {
    case SourceRole::auto_role:
      return "Auto";
    case SourceRole::avatar:
      return "Avatar";
    case SourceRole::outfit:
      return "Outfit";
    case SourceRole::dependency:
      return "Dependency";
  }
  return "Auto";
}

const PreparedSource* prepared_source(std::span<const PreparedSource> sources, std::string_view source_id) {
  const auto it = std::find_if(sources.begin(), sources.end(),
                               [&](const PreparedSource& s) { return s.source_id == source_id; });
  return it == sources.end() ? nullptr : &*it;
}

}  // namespace

std::vector<std::string> format_source_choice_keys(std::span<const SourceChoice> choices) {
  std::vector<std::string> keys;
  keys.reserve(choices.size());
  for (const SourceChoice& c : choices) keys.push_back(c.source_id + ":" + std::string(capitalised_role(c.role)));
  return keys;
}

std::vector<std::string> sorted_choice_keys(std::span<const SourceChoice> choices) {
  std::vector<std::string> keys = format_source_choice_keys(choices);
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<std::string> collect_unapplied_sdk_fixes(const RevisionState& state, const ProductionRun& run) {
  std::vector<std::string> out;
  for (const std::string& fix : state.sdk_fixes) {
    if (std::find(run.sdk_fixes_applied.begin(), run.sdk_fixes_applied.end(), fix) == run.sdk_fixes_applied.end()) {
      out.push_back(fix);
    }
  }
  return out;
}

HeldPackageIndex::HeldPackageIndex(std::span<const HeldPackage> held, std::span<const RecipeMaterial> materials)
    : held_(held) {
  for (const RecipeMaterial& material : materials) {
    by_digest_.try_emplace(material.sha256);
    if (material.booth_product_id) by_product_.try_emplace(*material.booth_product_id);
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (const auto found = by_digest_.find(held[i].sha256); found != by_digest_.end()) found->second.push_back(i);
    const std::vector<std::string>& ids = held[i].booth_product_ids;
    for (auto id = ids.begin(); id != ids.end(); ++id) {
      if (std::find(ids.begin(), id, *id) != id) continue;
      if (const auto found = by_product_.find(*id); found != by_product_.end()) found->second.push_back(i);
    }
  }
}

std::vector<MaterialPackage> HeldPackageIndex::with_digest(const RecipeMaterial& material) const {
  return packages(by_digest_, material.sha256);
}

std::vector<MaterialPackage> HeldPackageIndex::of_product(const RecipeMaterial& material) const {
  return material.booth_product_id ? packages(by_product_, *material.booth_product_id) : std::vector<MaterialPackage>{};
}

std::vector<MaterialPackage> HeldPackageIndex::packages(const Positions& positions, std::string_view key) const {
  std::vector<MaterialPackage> out;
  const auto found = positions.find(key);
  if (found == positions.end()) return out;
  out.reserve(found->second.size());
  for (const std::size_t i : found->second) {
    out.push_back(MaterialPackage{held_[i].source_id, held_[i].package_name, held_[i].sha256});
  }
  return out;
}

std::vector<MaterialPackage> collect_material_choice_entries(std::span<const HeldPackage> held,
                                                             const RecipeMaterial& material) {
  return collect_material_choice_entries(HeldPackageIndex(held, std::span(&material, 1)), material);
}

std::vector<MaterialPackage> collect_material_choice_entries(const HeldPackageIndex& held,
                                                             const RecipeMaterial& material) {
  return held.of_product(material);
}

std::vector<MaterialPackage> collect_chosen_packages(std::span<const HeldPackage> held, const RecipeMaterial& material) {
  return collect_chosen_packages(HeldPackageIndex(held, std::span(&material, 1)), material);
}

std::vector<MaterialPackage> collect_chosen_packages(const HeldPackageIndex& held, const RecipeMaterial& material) {
  return held.with_digest(material);
}

std::vector<const MaterialPackage*> collect_material_choice_refs(std::span<const MaterialPackage> packages,
                                                                 const RecipeMaterial& material) {
  std::vector<const MaterialPackage*> out;
  for (const MaterialPackage& p : packages) {
    if (p.package_name == material.package_name) out.push_back(&p);
  }
  return out;
}

std::vector<std::pair<const OutfitSelection*, const PrefabCandidate*>> pair_selection_with_candidates(
    std::span<const OutfitSelection> outfits, std::span<const PrefabCandidate> prefabs) {
  std::vector<std::pair<const OutfitSelection*, const PrefabCandidate*>> pairs;
  for (const OutfitSelection& outfit : outfits) {
    const auto it = std::find_if(prefabs.begin(), prefabs.end(), [&](const PrefabCandidate& c) {
      return !c.is_avatar && c.source_id == outfit.source_id && c.path == outfit.prefab_path;
    });
    if (it != prefabs.end()) pairs.emplace_back(&outfit, &*it);
  }
  return pairs;
}

std::vector<RecipeFit> recipe_fits_from_applied_fits(std::span<const AppliedFit> fits,
                                                     std::span<const PreparedSource> sources) {
  std::vector<RecipeFit> out;
  for (const AppliedFit& fit : fits) {
    if (fit.objects.empty()) continue;
    const PreparedSource* source = prepared_source(sources, fit.source_id);
    if (source == nullptr) continue;
    std::string_view digest = source->sha256;
    if (digest.starts_with("sha256:")) digest.remove_prefix(7);
    out.push_back(RecipeFit{"m-" + std::string(digest), fit.objects});
  }
  return out;
}

std::vector<RecipeLighting> recipe_lighting_from_material_lighting(std::span<const MaterialLighting> lighting) {
  std::vector<RecipeLighting> out;
  out.reserve(lighting.size());
  for (const MaterialLighting& l : lighting) out.push_back(RecipeLighting{std::nullopt, l.material, l.min, l.max});
  return out;
}

std::vector<SavedFit> collect_restore_entries(std::span<const AppliedFit> fits, std::span<const PreparedSource> sources) {
  std::vector<SavedFit> out;
  for (const AppliedFit& fit : fits) {
    if (prepared_source(sources, fit.source_id) != nullptr) out.push_back(SavedFit{fit.source_id, fit.objects});
  }
  return out;
}

std::vector<FitObject> collect_fit_change_entries(std::span<const FitObject> baseline, const GarmentFitChanges& changes) {
  std::vector<FitObject> out;
  for (const FitObject& object : baseline) {
    if (std::find(changes.missing.begin(), changes.missing.end(), object.path) != changes.missing.end()) continue;
    const auto moved = std::find_if(changes.moved.begin(), changes.moved.end(),
                                    [&](const FitObject& m) { return m.path == object.path; });
    out.push_back(moved != changes.moved.end() ? *moved : object);
  }
  return out;
}

std::optional<FaceTrackingMenu> find_face_tracking_menu(std::vector<FaceTrackingMenu> menus, std::string_view menu_id,
                                                        std::span<const PreparedSource> sources) {
  for (FaceTrackingMenu& menu : menus) {
    if (menu.id != menu_id) continue;
    for (const PreparedSource& source : sources) {
      if (source.source_id != menu.source_id) continue;
      for (const std::string& path : source.asset_paths) {
        if (path == menu.script_path) return std::move(menu);
      }
    }
  }
  return std::nullopt;
}

std::optional<OutfitRemoval> find_outfit_removal_entry(std::vector<OutfitRemoval> entries, std::string_view source_id) {
  for (OutfitRemoval& entry : entries) {
    if (entry.source_id == source_id) return std::move(entry);
  }
  return std::nullopt;
}

const StoredFit* find_matching_entry(std::span<const StoredFit> fits, const FitIdentity& garment,
                                     const FitIdentity& avatar) {
  for (const StoredFit& fit : fits) {
    if (fit.garment == garment && fit.avatar == avatar) return &fit;
  }
  return nullptr;
}

std::optional<StoredFit> find_matching_entry(std::vector<StoredFit> fits, const FitIdentity& garment,
                                             const FitIdentity& avatar) {
  const StoredFit* found = find_matching_entry(std::span<const StoredFit>(fits), garment, avatar);
  if (found == nullptr) return std::nullopt;
  return std::move(fits[static_cast<std::size_t>(found - fits.data())]);
}

std::vector<std::string> sanitize_text_list(std::span<const std::string> texts, std::size_t limit) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < texts.size() && i < limit; ++i) out.push_back(strip_control_chars(texts[i], 500));
  return out;
}

}  // namespace telvo::orchestrator
