// Small list routines over the records of a line that the engine and its neighbours share:
// choice keys for comparing sets of source choices, fixes a version would replay, the pairing of
// selected outfits with their inspected candidates, recipe fits and lighting from a line, the
// entries of a saved fit's change, text lists cleaned for storing, the newest release records and
// look-ups by id. Every routine keeps the order of its input and
// leaves its inputs unchanged.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "orchestrator/kelm_engine/engine_seams.hpp"
#include "orchestrator/kelm_production/face_tracking_records.hpp"
#include "orchestrator/kelm_production/handoff_probes.hpp"
#include "orchestrator/kelm_production/kelm_adapter_records.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_production/removal_records.hpp"
#include "orchestrator/kelm_production/fit_records.hpp"

namespace telvo::orchestrator {

// "<sourceId>:<Role>" per choice, the role's name with a capital initial ("abc:Avatar").
std::vector<std::string> format_source_choice_keys(std::span<const SourceChoice> choices);
// The same, sorted: equal for the same set of choices in any order.
std::vector<std::string> sorted_choice_keys(std::span<const SourceChoice> choices);

// The held packages of some materials' digests and BOOTH products, found in one pass over the
// held list (a recipe's materials cost one pass, not one per material). Each list keeps the held
// order; a package naming a product twice is listed once for it. Views the held packages and the
// materials' texts: both must outlive the index.
class HeldPackageIndex {
 public:
  HeldPackageIndex(std::span<const HeldPackage> held, std::span<const RecipeMaterial> materials);
  // The held packages whose digest is exactly the material's.
  std::vector<MaterialPackage> with_digest(const RecipeMaterial& material) const;
  // The held packages that carry the material's BOOTH product id (none without one).
  std::vector<MaterialPackage> of_product(const RecipeMaterial& material) const;

 private:
  using Positions = std::unordered_map<std::string_view, std::vector<std::size_t>>;
  std::vector<MaterialPackage> packages(const Positions& positions, std::string_view key) const;

  std::span<const HeldPackage> held_;
  Positions by_digest_;
  Positions by_product_;
};

// The packages of the material's package name.
std::vector<const MaterialPackage*> collect_material_choice_refs(std::span<const MaterialPackage> packages,
                                                                 const RecipeMaterial& material);

// Each selected outfit with the first non-Avatar candidate of its source and prefab path.
std::vector<std::pair<const OutfitSelection*, const PrefabCandidate*>> pair_selection_with_candidates(
    std::span<const OutfitSelection> outfits, std::span<const PrefabCandidate> prefabs);

// Fits with objects whose source is prepared, as recipe fits of material "m-<bare sha256>".
std::vector<RecipeFit> recipe_fits_from_applied_fits(std::span<const AppliedFit> fits,
                                                     std::span<const PreparedSource> sources);
std::vector<RecipeLighting> recipe_lighting_from_material_lighting(std::span<const MaterialLighting> lighting);
// The baseline objects with the moved ones replaced and the missing ones dropped.
std::vector<FitObject> collect_fit_change_entries(std::span<const FitObject> baseline, const GarmentFitChanges& changes);
// The first menu of that id whose script is one of the asset paths of the prepared source it names.
std::optional<FaceTrackingMenu> find_face_tracking_menu(std::vector<FaceTrackingMenu> menus, std::string_view menu_id,
                                                        std::span<const PreparedSource> sources);
// At most `limit` texts, each cleaned of control characters (at most 500 characters each).
std::vector<std::string> sanitize_text_list(std::span<const std::string> texts, std::size_t limit);
// The last `limit` records, newest (last) first.
template <typename T>
std::vector<const T*> newest_release_records(std::span<const T> records, std::size_t limit) {
  std::vector<const T*> out;
  for (auto it = records.rbegin(); it != records.rend() && out.size() < limit; ++it) out.push_back(&*it);
  return out;
}

// The library's dependency observations (a record of the library store, which the engine does not
// know) whose `dep_name`, in ASCII lower case, is the lower-case query, and whose `dep_kind` is the
// given kind's text when one is given. Any record with the text members `dep_name` and
// `dep_kind` serves; the caller sorts the result.
template <typename Observation>
std::vector<const Observation*> collect_dependency_query_refs(std::span<const Observation> observations,
                                                              std::string_view query,
                                                              std::optional<std::string_view> kind) {
  std::vector<const Observation*> out;
  for (const Observation& observation : observations) {
    if (core::ascii_lower(observation.dep_name) != query) continue;
    if (kind && observation.dep_kind != *kind) continue;
    out.push_back(&observation);
  }
  return out;
}

}  // namespace telvo::orchestrator
