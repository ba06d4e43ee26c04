// Small list routines over the records of a line that the engine and its neighbours share:
// choice keys for comparing sets of source choices, fixes a version would replay, the held packages
// of a recipe material, the pairing of selected outfits with their inspected candidates, recipe
// fits and lighting from a line, the fit entries of a restore, the entries of a saved fit's change,
// text lists cleaned for storing and look-ups by id; the newest release records and the dependency
// look-up live below the engine (orchestrator/kelm_production/record_lists.hpp). Every routine
// keeps the order of its input and leaves its inputs unchanged (those taken by value excepted).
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

#include "orchestrator/kelm_engine/engine_seams.hpp"
#include "orchestrator/kelm_production/face_tracking_records.hpp"
#include "orchestrator/kelm_production/handoff_probes.hpp"
#include "orchestrator/kelm_production/kelm_adapter_records.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_production/removal_records.hpp"
#include "orchestrator/kelm_production/fit_records.hpp"
#include "orchestrator/kelm_production/record_lists.hpp"
#include "orchestrator/kelm_production/stored_fit_records.hpp"

namespace telvo::orchestrator {

// "<sourceId>:<Role>" per choice, the role's name with a capital initial ("abc:Avatar").
std::vector<std::string> format_source_choice_keys(std::span<const SourceChoice> choices);
// The same, sorted: equal for the same set of choices in any order.
std::vector<std::string> sorted_choice_keys(std::span<const SourceChoice> choices);
// The version's SDK fixes that the run has not applied, in the version's order.
std::vector<std::string> collect_unapplied_sdk_fixes(const RevisionState& state, const ProductionRun& run);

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

// The held packages that carry the material's BOOTH product id (none without one). The index form
// is what a recipe's materials use: one pass over the held list for all of them.
std::vector<MaterialPackage> collect_material_choice_entries(std::span<const HeldPackage> held,
                                                             const RecipeMaterial& material);
std::vector<MaterialPackage> collect_material_choice_entries(const HeldPackageIndex& held,
                                                             const RecipeMaterial& material);
// The held packages whose digest is exactly the material's; the same two forms.
std::vector<MaterialPackage> collect_chosen_packages(std::span<const HeldPackage> held, const RecipeMaterial& material);
std::vector<MaterialPackage> collect_chosen_packages(const HeldPackageIndex& held, const RecipeMaterial& material);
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
// The fits of prepared sources as (sourceId, objects).
std::vector<SavedFit> collect_restore_entries(std::span<const AppliedFit> fits, std::span<const PreparedSource> sources);
// The baseline objects with the moved ones replaced and the missing ones dropped.
std::vector<FitObject> collect_fit_change_entries(std::span<const FitObject> baseline, const GarmentFitChanges& changes);
// The first menu of that id whose script is one of the asset paths of the prepared source it names.
std::optional<FaceTrackingMenu> find_face_tracking_menu(std::vector<FaceTrackingMenu> menus, std::string_view menu_id,
                                                        std::span<const PreparedSource> sources);
// The first entry of that source.
std::optional<OutfitRemoval> find_outfit_removal_entry(std::vector<OutfitRemoval> entries, std::string_view source_id);
// The first fit whose garment and avatar identities equal the given ones, all six texts byte for
// byte; the span form points into the list, for look-ups that keep it.
std::optional<StoredFit> find_matching_entry(std::vector<StoredFit> fits, const FitIdentity& garment,
                                             const FitIdentity& avatar);
const StoredFit* find_matching_entry(std::span<const StoredFit> fits, const FitIdentity& garment,
                                     const FitIdentity& avatar);
// At most `limit` texts, each cleaned of control characters (at most 500 characters each).
std::vector<std::string> sanitize_text_list(std::span<const std::string> texts, std::size_t limit);
}  // namespace telvo::orchestrator
