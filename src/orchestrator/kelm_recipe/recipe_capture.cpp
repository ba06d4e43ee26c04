#include "orchestrator/kelm_recipe/recipe_capture.hpp"

#include <set>
#include <string_view>
#include <vector>

#include "core/unicode_text.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/production_run_codec.hpp"
#include "orchestrator/kelm_recipe/recipe_conversions.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"

namespace telvo::orchestrator {

namespace {

core::AppErrorV1 capture_invalid(std::string_view message) {
  return build_kelm_production_error(kelm_codes::recipe_invalid, std::string(message));
}

const json::Value* fact(const json::Value& result, std::string_view name) {
  const json::Value* facts = result.get("facts");
  return facts ? facts->get(name) : nullptr;
}

// The list when the value is an array of texts only.
std::optional<std::set<std::string>> read_text_set(const json::Value* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::set<std::string> texts;
  for (const json::Value& element : value->as_array()) {
    if (!element.is_string()) return std::nullopt;
    texts.insert(element.as_string());
  }
  return texts;
}

// The map when the value is an object whose members are all texts.
std::optional<std::map<std::string, std::string>> read_text_map(const json::Value* value) {
  if (!value || !value->is_object()) return std::nullopt;
  std::map<std::string, std::string> map;
  for (const json::Member& member : value->as_object()) {
    if (!member.value.is_string()) return std::nullopt;
    map[member.key] = member.value.as_string();
  }
  return map;
}

// The part of a package file name after its last "/" or "\".
std::string package_file_name(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// The only prepared source of the avatar: its candidate is marked as an avatar, has the observed
// prefab path and belongs to a prepared source.
Result<const PreparedSource*, core::AppErrorV1> find_avatar_source(const ProductionRun& run,
                                                                   const std::string& avatar_prefab) {
  std::map<std::string_view, const PreparedSource*> by_id;
  for (const PreparedSource& source : run.sources) by_id[source.source_id] = &source;
  std::vector<const PreparedSource*> found;
  for (const PrefabCandidate& candidate : run.prefabs) {
    if (!candidate.is_avatar || candidate.path != avatar_prefab) continue;
    if (const auto it = by_id.find(candidate.source_id); it != by_id.end()) found.push_back(it->second);
  }
  if (found.size() != 1) return unexpected(capture_invalid("The Avatar input is ambiguous."));
  return found.front();
}

std::string_view strip_material_prefixes(std::string_view id) {
  while (id.starts_with("m-")) id.remove_prefix(2);
  return id;
}

}  // namespace

Result<ProductionRecipe, core::AppErrorV1> capture_recipe_from_run(const ProductionRun& run, const std::string& recipe_id,
                                                                   const std::string& title,
                                                                   std::optional<RecipeAdjustments> adjustments) {
  const json::Value* observed_value = fact(run.result, "observedSelection");
  std::optional<AssemblySelection> observed;
  if (observed_value) {
    if (auto read = deserialize_assembly_selection_from_value(*observed_value)) observed = std::move(*read);
  }
  if (!observed) {
    return unexpected(build_kelm_production_error(kelm_codes::recipe_scene_unverified,
                                                  "Reinspect a successfully assembled Avatar before saving a Recipe."));
  }

  auto avatar_source = find_avatar_source(run, observed->avatar_prefab);
  if (!avatar_source) return unexpected(std::move(avatar_source).error());
  const std::string& avatar_source_id = (*avatar_source)->source_id;

  const std::optional<std::set<std::string>> used = read_text_set(fact(run.result, "usedSourceIds"));
  std::set<std::string_view> outfit_sources;
  for (const OutfitSelection& outfit : observed->outfits) outfit_sources.insert(outfit.source_id);

  // Materials by digest; each retained source mapped to its material's id.
  std::map<std::string, RecipeMaterial> materials;
  std::map<std::string, std::string> material_of_source;
  for (const PreparedSource& source : run.sources) {
    const bool retained = source.source_id == avatar_source_id || outfit_sources.contains(source.source_id) ||
                          !used || used->contains(source.source_id);
    if (!retained) continue;
    const std::string digest(strip_sha256_prefix(source.sha256));
    auto it = materials.find(digest);
    if (it == materials.end()) {
      RecipeMaterial material;
      material.id = "material-" + std::to_string(materials.size() + 1);
      material.package_name = package_file_name(source.name);
      material.sha256 = digest;
      it = materials.emplace(digest, std::move(material)).first;
    }
    material_of_source[source.source_id] = it->second.id;
  }

  std::vector<RecipeOutfit> outfits;
  outfits.reserve(observed->outfits.size());
  for (const OutfitSelection& outfit : observed->outfits) {
    auto captured = capture_recipe_outfit(outfit, run.sources, material_of_source, run.prefabs);
    if (!captured) return unexpected(std::move(captured).error());
    outfits.push_back(std::move(*captured));
  }

  if (adjustments) {
    for (RecipeFit& fit : adjustments->fits) {
      const auto it = materials.find(std::string(strip_material_prefixes(fit.material_id)));
      if (it != materials.end()) fit.material_id = it->second.id;
    }
    for (RecipeLighting& lighting : adjustments->lighting) {
      std::set<std::string> ids;
      for (const PreparedSource& source : run.sources) {
        const auto mapped = material_of_source.find(source.source_id);
        if (mapped == material_of_source.end()) continue;
        for (const std::string& path : source.asset_paths) {
          if (path == lighting.material) {
            ids.insert(mapped->second);
            break;
          }
        }
      }
      if (ids.size() != 1) return unexpected(capture_invalid("A lighting material has no unique retained package."));
      lighting.material_id = *ids.begin();
    }
  }

  std::optional<std::map<std::string, std::string>> packages = read_text_map(fact(run.result, "packageVersions"));
  if (!packages) return unexpected(capture_invalid("No observed dependency versions."));
  const bool optimizer = adjustments && adjustments->optimizer;
  if (optimizer && !packages->contains(std::string(kAvatarOptimizerPackageId)) && run.optimizer &&
      run.optimizer->package_version && !run.optimizer->package_version->empty()) {
    (*packages)[std::string(kAvatarOptimizerPackageId)] = *run.optimizer->package_version;
  }

  ProductionRecipe recipe;
  recipe.format_version = optimizer ? "0.6" : "0.5";
  recipe.recipe_id = recipe_id;
  recipe.title = std::string(core::trim_unicode_white_space(title));
  recipe.editor_version = run.editor.version;
  for (auto& entry : materials) recipe.materials.push_back(std::move(entry.second));
  recipe.avatar.material_id = material_of_source.at(avatar_source_id);
  recipe.avatar.prefab_path = observed->avatar_prefab;
  for (const PrefabCandidate& candidate : run.prefabs) {
    if (candidate.source_id == avatar_source_id && candidate.path == observed->avatar_prefab) {
      recipe.avatar.prefab_guid = candidate.prefab_guid;
      break;
    }
  }
  recipe.outfits = std::move(outfits);
  recipe.packages = std::move(*packages);
  recipe.adjustments = std::move(adjustments);
  if (auto checked = check_recipe_header(recipe); !checked) return unexpected(std::move(checked).error());
  return recipe;
}

Result<AssemblySelection, core::AppErrorV1> recipe_assembly_selection(
    const ProductionRecipe& recipe, const std::map<std::string, std::string>& material_sources) {
  if (auto checked = check_recipe_header(recipe); !checked) return unexpected(std::move(checked).error());
  for (const RecipeMaterial& material : recipe.materials) {
    if (!material_sources.contains(material.id)) {
      return unexpected(build_kelm_production_error(
          kelm_codes::recipe_material_missing, "Supply the missing Recipe materials before preparing a project."));
    }
  }
  AssemblySelection selection;
  selection.avatar_prefab = recipe.avatar.prefab_path;
  for (const RecipeOutfit& outfit : recipe.outfits) {
    selection.outfits.push_back(recipe_outfit_selection(outfit, material_sources));
  }
  return selection;
}

}  // namespace telvo::orchestrator
