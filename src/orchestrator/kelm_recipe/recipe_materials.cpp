#include "orchestrator/kelm_recipe/recipe_materials.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/control_characters.hpp"
#include "core/encoding.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "core/utf8.hpp"
#include "orchestrator/field_checks.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/run_helpers.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/recipe_capture.hpp"
#include "orchestrator/kelm_recipe/recipe_conversions.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::size_t kMaxMaterialChoices = 64;
constexpr std::size_t kMaxReceiptObjectPaths = 2048;
constexpr std::size_t kMaxReceiptObjectPathChars = 512;
constexpr std::size_t kMaxReceiptMaterialPaths = 4096;

core::AppErrorV1 choices_invalid(std::string message) {
  return build_kelm_production_error(kelm_codes::material_choices_invalid, std::move(message));
}

bool by_name_then_source(const MaterialPackage& a, const MaterialPackage& b) {
  if (a.package_name != b.package_name) return a.package_name < b.package_name;
  return a.source_id < b.source_id;
}

bool by_source(const MaterialPackage& a, const MaterialPackage& b) { return a.source_id < b.source_id; }

std::vector<std::string> download_names_of(const RecipeMaterial& material, const OwnedDownloadNames& owned) {
  if (!material.booth_product_id) return {};
  const auto it = owned.find(*material.booth_product_id);
  return it == owned.end() ? std::vector<std::string>{} : it->second;
}

RecipeMaterialStatus unresolved_status(const RecipeMaterial& material, const std::vector<MaterialPackage>& product,
                                       const OwnedDownloadNames& owned) {
  if (!product.empty()) return RecipeMaterialStatus::material_choice_required;
  if (!material.booth_product_id) return RecipeMaterialStatus::material_missing;
  return owned.contains(*material.booth_product_id) ? RecipeMaterialStatus::material_not_downloaded
                                                     : RecipeMaterialStatus::material_not_owned;
}

Result<RecipeMaterialResolution, core::AppErrorV1> resolve_one_material(
    const RecipeMaterial& material, const HeldPackageIndex& held, const OwnedDownloadNames& owned,
    const std::map<std::string, std::string>& choices) {
  std::vector<MaterialPackage> exact = collect_chosen_packages(held, material);
  std::stable_sort(exact.begin(), exact.end(), by_source);
  std::vector<MaterialPackage> product = collect_material_choice_entries(held, material);
  std::stable_sort(product.begin(), product.end(), by_name_then_source);
  const std::vector<const MaterialPackage*> named = collect_material_choice_refs(product, material);
  const auto choice_it = choices.find(material.id);
  const std::string* choice = choice_it == choices.end() ? nullptr : &choice_it->second;

  std::optional<MaterialPackage> pick;
  bool automatic = true;
  if (!exact.empty()) {
    pick = exact.front();
  } else if (named.size() == 1) {
    pick = *named.front();
  } else if (product.size() == 1) {
    pick = product.front();
  } else if (choice != nullptr) {
    automatic = false;
    const auto chosen = std::find_if(product.begin(), product.end(),
                                     [choice](const MaterialPackage& p) { return p.source_id == *choice; });
    if (chosen == product.end()) return unexpected(choices_invalid("The selected package is not held for this BOOTH product."));
    pick = *chosen;
  }
  if (choice != nullptr && automatic && pick && pick->source_id != *choice) {
    return unexpected(
        choices_invalid("An exact original or uniquely resolved package takes precedence. Refresh the material list."));
  }

  RecipeMaterialResolution resolution;
  resolution.material_id = material.id;
  resolution.package_name = material.package_name;
  resolution.booth_product_id = material.booth_product_id;
  resolution.status = pick ? RecipeMaterialStatus::ready : unresolved_status(material, product, owned);
  resolution.resolved = std::move(pick);
  resolution.download_names = download_names_of(material, owned);
  resolution.candidates = std::move(product);
  return resolution;
}

// The text after the last "/".
std::string_view prefab_file_name(std::string_view path) {
  const std::size_t cut = path.rfind('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool prefab_file_names_equal(const PrefabCandidate& candidate, std::string_view prefab_path) {
  return prefab_file_name(candidate.path) == prefab_file_name(prefab_path);
}

struct PrefabMatch {
  const PrefabCandidate* candidate = nullptr;
  const char* rule = nullptr;
};

// The first rule ("guid", "path", "name") that leaves exactly one candidate of the source.
PrefabMatch match_recipe_prefab(const ProductionRun& run, const std::string& source_id, bool avatar,
                                const std::string& prefab_path, const std::optional<std::string>& prefab_guid) {
  std::vector<const PrefabCandidate*> of_source;
  for (const PrefabCandidate& c : run.prefabs) {
    if (c.source_id == source_id && (!avatar || c.is_avatar)) of_source.push_back(&c);
  }
  const auto single = [](const std::vector<const PrefabCandidate*>& found) {
    return found.size() == 1 ? found.front() : nullptr;
  };
  if (prefab_guid) {
    std::vector<const PrefabCandidate*> by_guid;
    for (const PrefabCandidate* c : of_source) {
      if (c->prefab_guid && *c->prefab_guid == *prefab_guid) by_guid.push_back(c);
    }
    if (const PrefabCandidate* c = single(by_guid)) return {c, "guid"};
  }
  std::vector<const PrefabCandidate*> by_path;
  std::vector<const PrefabCandidate*> by_name;
  for (const PrefabCandidate* c : of_source) {
    if (c->path == prefab_path) by_path.push_back(c);
    if (prefab_file_names_equal(*c, prefab_path)) by_name.push_back(c);
  }
  if (const PrefabCandidate* c = single(by_path)) return {c, "path"};
  if (const PrefabCandidate* c = single(by_name)) return {c, "name"};
  return {};
}

RecipeDifference make_difference(RecipeDifferenceKind kind, std::string material_id, std::string before,
                                 std::optional<std::string> after, std::optional<std::string> rule,
                                 std::vector<std::string> paths, std::uint64_t count) {
  return RecipeDifference{kind, std::move(material_id), std::move(before), std::move(after),
                          std::move(rule),  std::move(paths),       count};
}

bool source_lists_asset(const ProductionRun& run, const std::string* source_id, const std::string& path) {
  for (const PreparedSource& source : run.sources) {
    if (source_id != nullptr && source.source_id != *source_id) continue;
    if (std::find(source.asset_paths.begin(), source.asset_paths.end(), path) != source.asset_paths.end()) return true;
  }
  return false;
}

bool keep_lighting_entry(const RecipeLighting& entry, const ProductionRun& run,
                         const std::map<std::string, std::string>& sources, const std::set<std::string>& changed) {
  if (entry.material_id) {
    const auto it = sources.find(*entry.material_id);
    if (it == sources.end() || !source_lists_asset(run, &it->second, entry.material)) return false;
  }
  const json::Value* facts = run.result.get("facts");
  const json::Value* paths = facts != nullptr ? facts->get("materialPaths") : nullptr;
  if (paths != nullptr && paths->is_array()) {
    for (const json::Value& p : paths->as_array()) {
      if (p.is_string() && p.as_string() == entry.material) return true;
    }
    return false;
  }
  if (entry.material_id && changed.contains(*entry.material_id)) return false;
  return source_lists_asset(run, nullptr, entry.material);
}

bool is_receipt_object_path(const json::Value& value) {
  return value.is_string() && core::count_code_points(value.as_string()) <= kMaxReceiptObjectPathChars &&
         !core::contains_control_character(value.as_string());
}

// A list of at most `limit` distinct texts, each accepted by `accept`.
template <typename Accept>
bool is_distinct_text_list(const json::Value& value, std::size_t limit, Accept accept) {
  if (!value.is_array() || value.as_array().size() > limit) return false;
  std::set<std::string_view> seen;
  for (const json::Value& element : value.as_array()) {
    if (!accept(element) || !seen.insert(element.as_string()).second) return false;
  }
  return true;
}

bool is_receipt_prefab_valid(const json::Value& prefab) {
  if (const json::Value* guid = prefab.get("prefabGuid")) {
    if (!guid->is_string() || guid->as_string().size() != 32 || !core::is_lower_hex(guid->as_string())) return false;
  }
  if (const json::Value* paths = prefab.get("objectPaths")) {
    if (!is_distinct_text_list(*paths, kMaxReceiptObjectPaths, is_receipt_object_path)) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<RecipeMaterialResolution>, core::AppErrorV1> apply_recipe_material_choices(
    const ProductionRecipe& recipe, std::span<const HeldPackage> held, const OwnedDownloadNames& owned_download_names,
    const std::map<std::string, std::string>& choices) {
  TELVO_TRY_VOID(check_recipe_header(recipe));
  const bool keys_known = std::all_of(choices.begin(), choices.end(), [&recipe](const auto& entry) {
    return std::any_of(recipe.materials.begin(), recipe.materials.end(),
                       [&entry](const RecipeMaterial& m) { return m.id == entry.first; });
  });
  if (choices.size() > kMaxMaterialChoices || !keys_known) {
    return unexpected(choices_invalid("Choose packages only for this Recipe's materials."));
  }
  const HeldPackageIndex index(held, recipe.materials);
  std::vector<RecipeMaterialResolution> out;
  out.reserve(recipe.materials.size());
  for (const RecipeMaterial& material : recipe.materials) {
    TELVO_TRY(RecipeMaterialResolution resolution, resolve_one_material(material, index, owned_download_names, choices));
    out.push_back(std::move(resolution));
  }
  return out;
}

Result<std::map<std::string, std::string>, core::AppErrorV1> require_recipe_materials_resolved(
    std::span<const RecipeMaterialResolution> resolutions) {
  const bool ready = std::all_of(resolutions.begin(), resolutions.end(), [](const RecipeMaterialResolution& r) {
    return r.status == RecipeMaterialStatus::ready;
  });
  if (!ready) {
    core::AppErrorV1 error = build_kelm_production_error(
        kelm_codes::recipe_materials_unresolved, "Review the complete Recipe material list before preparing or applying it.");
    error = core::app_error_with_param(std::move(error), "materials", write_recipe_material_resolution_list(resolutions));
    return unexpected(
        core::app_error_with_param(std::move(error), "suggestedAction", "kelm.production.recipeMaterialPlan"));
  }
  std::map<std::string, std::string> sources;
  for (auto& [material_id, source_id] : collect_material_source_pairs(resolutions)) sources[material_id] = source_id;
  return sources;
}

Result<RecipeResolution, core::AppErrorV1> resolve_recipe_materials(const ProductionRecipe& recipe,
                                                                    const ProductionRun& run,
                                                                    std::span<const RecipeMaterialResolution> resolutions) {
  using SourceMap = std::map<std::string, std::string>;
  TELVO_TRY(const SourceMap sources, require_recipe_materials_resolved(resolutions));
  RecipeResolution out;

  std::set<std::string> changed;
  for (const RecipeMaterial& material : recipe.materials) {
    const auto it = std::find_if(resolutions.begin(), resolutions.end(),
                                 [&material](const RecipeMaterialResolution& r) { return r.material_id == material.id; });
    if (it == resolutions.end() || !it->resolved) {
      return unexpected(kelm_invariant_error("A Recipe material has no resolved package."));
    }
    if (it->resolved->sha256 != material.sha256 || it->resolved->package_name != material.package_name) {
      changed.insert(material.id);
      out.differences.push_back(make_difference(RecipeDifferenceKind::material_file_changed, material.id,
                                                material.package_name, it->resolved->package_name, std::nullopt, {}, 1));
    }
  }

  TELVO_TRY(AssemblySelection selection, recipe_assembly_selection(recipe, sources));
  bool all_matched = true;
  std::map<std::string, const PrefabCandidate*> mapped;
  const auto match_prefab = [&](const std::string& material_id, const std::string& prefab_path,
                                const std::optional<std::string>& prefab_guid,
                                bool avatar) -> Result<void, core::AppErrorV1> {
    const auto source = sources.find(material_id);
    if (source == sources.end()) return unexpected(kelm_invariant_error("A Recipe prefab's material has no source."));
    const PrefabMatch match = match_recipe_prefab(run, source->second, avatar, prefab_path, prefab_guid);
    if (match.candidate == nullptr) {
      all_matched = false;
      out.differences.push_back(make_difference(RecipeDifferenceKind::prefab_missing, material_id, prefab_path,
                                                std::nullopt, std::nullopt, {}, 1));
      return {};
    }
    const PrefabCandidate& candidate = *match.candidate;
    const bool guid_differs = prefab_guid && (!candidate.prefab_guid || *candidate.prefab_guid != *prefab_guid);
    if (changed.contains(material_id) || candidate.path != prefab_path || guid_differs) {
      out.differences.push_back(make_difference(RecipeDifferenceKind::prefab_mapped, material_id, prefab_path,
                                                candidate.path, std::string(match.rule), {}, 1));
    }
    if (avatar) {
      selection.avatar_prefab = candidate.path;
    } else {
      const auto outfit = std::find_if(selection.outfits.begin(), selection.outfits.end(),
                                       [&source](const OutfitSelection& o) { return o.source_id == source->second; });
      if (outfit != selection.outfits.end()) outfit->prefab_path = candidate.path;
    }
    mapped[material_id] = &candidate;
    return {};
  };
  TELVO_TRY_VOID(match_prefab(recipe.avatar.material_id, recipe.avatar.prefab_path, recipe.avatar.prefab_guid, true));
  for (const RecipeOutfit& outfit : recipe.outfits) {
    TELVO_TRY_VOID(match_prefab(outfit.material_id, outfit.prefab_path, outfit.prefab_guid, false));
  }

  if (recipe.adjustments) {
    RecipeAdjustments adjustments = *recipe.adjustments;
    for (RecipeFit& fit : adjustments.fits) {
      const auto prefab = mapped.find(fit.material_id);
      const bool has_prefab = prefab != mapped.end();
      const std::vector<std::string>* reported =
          has_prefab && prefab->second->object_paths ? &*prefab->second->object_paths : nullptr;
      const bool all_missing = !has_prefab || (reported == nullptr && changed.contains(fit.material_id));
      std::vector<std::string> missing;
      std::vector<FitObject> kept;
      for (FitObject& object : fit.objects) {
        const bool is_missing =
            all_missing ||
            (reported != nullptr && std::find(reported->begin(), reported->end(), object.path) == reported->end());
        if (is_missing) {
          missing.push_back(object.path);
        } else {
          kept.push_back(std::move(object));
        }
      }
      fit.objects = std::move(kept);
      if (!missing.empty()) {
        const std::uint64_t count = missing.size();
        out.differences.push_back(make_difference(RecipeDifferenceKind::fit_objects_missing, fit.material_id, "",
                                                  std::nullopt, "path", std::move(missing), count));
      }
    }
    std::vector<RecipeLighting> lighting;
    for (RecipeLighting& entry : adjustments.lighting) {
      if (keep_lighting_entry(entry, run, sources, changed)) {
        lighting.push_back(std::move(entry));
      } else {
        out.differences.push_back(make_difference(RecipeDifferenceKind::lighting_material_missing,
                                                  entry.material_id.value_or(""), entry.material, std::nullopt, "path",
                                                  {entry.material}, 1));
      }
    }
    adjustments.lighting = std::move(lighting);
    out.adjustments = std::move(adjustments);
  }
  if (all_matched) out.selection = std::move(selection);
  return out;
}

Result<void, core::AppErrorV1> check_recipe_inspection_receipt(const json::Value& data) {
  const auto invalid = [] {
    return unexpected(
        build_kelm_production_error(kelm_codes::receipt_invalid, "Invalid Recipe prefab or material inspection evidence."));
  };
  if (const json::Value* prefabs = data.get("prefabs"); prefabs != nullptr && prefabs->is_array()) {
    for (const json::Value& prefab : prefabs->as_array()) {
      if (!is_receipt_prefab_valid(prefab)) return invalid();
    }
  }
  if (const json::Value* paths = data.get("materialPaths")) {
    const auto accept = [](const json::Value& v) { return v.is_string() && is_valid_asset_path(v.as_string(), ".mat"); };
    if (!is_distinct_text_list(*paths, kMaxReceiptMaterialPaths, accept)) return invalid();
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> collect_material_source_pairs(
    std::span<const RecipeMaterialResolution> resolutions) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const RecipeMaterialResolution& r : resolutions) {
    if (r.resolved) out.emplace_back(r.material_id, r.resolved->source_id);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> collect_source_digest_pairs(
    std::span<const RecipeMaterialResolution> resolutions) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const RecipeMaterialResolution& r : resolutions) {
    if (r.resolved) out.emplace_back(r.resolved->source_id, r.resolved->sha256);
  }
  return out;
}

void retain_sources_matching_resolutions(std::vector<PreparedSource>& sources,
                                         std::span<const RecipeMaterialResolution> resolutions) {
  std::erase_if(sources, [resolutions](const PreparedSource& source) {
    std::string_view digest = source.sha256;
    while (digest.starts_with("sha256:")) digest.remove_prefix(7);
    return std::none_of(resolutions.begin(), resolutions.end(), [&](const RecipeMaterialResolution& r) {
      return r.resolved && r.resolved->source_id == source.source_id && r.resolved->sha256 == digest;
    });
  });
}

std::string write_recipe_material_resolution_list(std::span<const RecipeMaterialResolution> resolutions) {
  const std::vector<RecipeMaterialResolution> list(resolutions.begin(), resolutions.end());
  auto value = json::to_value(list);
  return value ? json::to_compact_string(*value) : std::string();
}

}  // namespace telvo::orchestrator
