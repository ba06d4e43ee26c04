#include "orchestrator/kelm_recipe/applied_fits.hpp"

#include <algorithm>

#include "orchestrator/kelm_recipe/recipe_conversions.hpp"

namespace telvo::orchestrator {

std::optional<std::string> outfit_recipe_material_id(const ProductionRun& run, const std::string& source_id) {
  for (const auto& [material_id, material_source] : run.recipe_material_sources) {
    if (material_source == source_id) return material_id;
  }
  const auto source = std::find_if(run.sources.begin(), run.sources.end(),
                                   [&source_id](const PreparedSource& s) { return s.source_id == source_id; });
  if (source == run.sources.end()) return std::nullopt;
  return "m-" + std::string(strip_sha256_prefix(source->sha256));
}

std::optional<AppliedFit> find_applied_fit_for_outfit(const ProductionRun& run, std::span<const RecipeFit> recipe_fits,
                                                      const AssemblySelection& selection,
                                                      const std::filesystem::path& store_root,
                                                      const OutfitSelection& outfit, const SavedFitLookup& saved) {
  if (const std::optional<std::string> material_id = outfit_recipe_material_id(run, outfit.source_id)) {
    const auto fit = std::find_if(recipe_fits.begin(), recipe_fits.end(),
                                  [&material_id](const RecipeFit& f) { return f.material_id == *material_id; });
    if (fit != recipe_fits.end()) return AppliedFit{outfit.source_id, std::nullopt, std::nullopt, fit->objects};
  }
  if (!saved) return std::nullopt;
  return saved(run, selection, store_root, outfit);
}

std::vector<AppliedFit> collect_applied_fits(std::span<const OutfitSelection> outfits, const ProductionRun& run,
                                             std::span<const RecipeFit> recipe_fits, const AssemblySelection& selection,
                                             const std::filesystem::path& store_root, const SavedFitLookup& saved) {
  std::vector<AppliedFit> out;
  for (const OutfitSelection& outfit : outfits) {
    if (auto fit = find_applied_fit_for_outfit(run, recipe_fits, selection, store_root, outfit, saved)) {
      out.push_back(std::move(*fit));
    }
  }
  return out;
}

}  // namespace telvo::orchestrator
