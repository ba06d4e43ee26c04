// Switch groups of outfits (at most one switch of a group on by default), the errors raised when
// the editor does not confirm a change, carrying a selection over to new sources, and the small
// look-ups the production, restore, texture, outfit-removal and fit operations share.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/fit_records.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_production/selection_records.hpp"
#include "orchestrator/kelm_production/texture_records.hpp"

namespace telvo::orchestrator {

// "menu_invalid" with the first failing outfit's rule.
Result<void, core::AppErrorV1> validate_selection_switch_groups(std::span<const OutfitSelection> outfits);
Result<void, core::AppErrorV1> validate_recipe_switch_groups(std::span<const RecipeOutfit> outfits);

// "outfit_removal_unverified" "Unity did not report the deleted object identities." (the error is
// dropped).
core::AppErrorV1 require_outfit_removal_verified(json::ReadError error);
core::AppErrorV1 require_recipe_result_verified(json::ReadError error);
core::AppErrorV1 require_current_avatar_inspected();

// Drops outfits of sources no longer prepared; empties avatarPrefab unless an Avatar candidate
// has exactly that path.
AssemblySelection carry_selection_to_sources(std::span<const PreparedSource> prepared,
                                             std::span<const PrefabCandidate> candidates,
                                             AssemblySelection selection);
// A carried-over selection survives when it names an Avatar or still has outfits.
std::optional<AssemblySelection> keep_carried_selection(AssemblySelection selection);

// The first choice whose sourceId is none of `known_source_ids`.
const SourceChoice* find_next_entry_named(std::span<const SourceChoice> choices,
                                          std::span<const std::string> known_source_ids);
// Every outfit of `outfits` equals (all eight fields) some outfit of `listed`.
bool all_outfits_listed(std::span<const OutfitSelection> outfits, std::span<const OutfitSelection> listed);
bool any_entry_named(std::span<const OutfitSelection> outfits, std::string_view source_id);
// A known texture with the planned path, format, maximum size and estimated bytes.
bool texture_change_reported(std::span<const TextureInfo> textures, std::string_view path,
                             std::string_view format, std::uint32_t max_size, std::uint64_t estimated_bytes);
const GarmentFitChanges* find_fit_item_by_name(std::span<const GarmentFitChanges> items,
                                               std::string_view source_id);

}  // namespace telvo::orchestrator
