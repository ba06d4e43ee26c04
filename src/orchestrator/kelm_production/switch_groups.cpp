#include "orchestrator/kelm_production/switch_groups.hpp"

#include <algorithm>
#include <map>

#include "core/ascii.hpp"
#include "core/unicode_text.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace {

bool is_group_name(std::string_view group) {
  return group.size() <= 32 && std::all_of(group.begin(), group.end(), core::is_id_char);
}

template <typename Outfit>
Result<void, core::AppErrorV1> check_switch_groups(std::span<const Outfit> outfits) {
  std::map<std::string_view, std::uint32_t> on_by_default;
  for (const Outfit& outfit : outfits) {
    if (outfit.group.empty()) continue;
    if (!is_group_name(outfit.group)) {
      return unexpected(build_kelm_production_error(
          kelm_codes::menu_invalid, "A switch group name is 1-32 letters, digits, '_' or '-'."));
    }
    if (core::trim_unicode_white_space(outfit.toggle_name).empty()) {
      return unexpected(build_kelm_production_error(
          kelm_codes::menu_invalid, "Only an outfit with a switch can join a switch group."));
    }
    auto& count = on_by_default[outfit.group];
    if (outfit.active && ++count > 1) {
      return unexpected(build_kelm_production_error(
          kelm_codes::menu_invalid, "At most one switch of a group can be on by default."));
    }
  }
  return {};
}

}  // namespace

Result<void, core::AppErrorV1> validate_selection_switch_groups(std::span<const OutfitSelection> outfits) {
  return check_switch_groups(outfits);
}

Result<void, core::AppErrorV1> validate_recipe_switch_groups(std::span<const RecipeOutfit> outfits) {
  return check_switch_groups(outfits);
}

core::AppErrorV1 require_outfit_removal_verified(json::ReadError) {
  return build_kelm_production_error(kelm_codes::outfit_removal_unverified,
                                     "Unity did not report the deleted object identities.");
}

core::AppErrorV1 require_recipe_result_verified(json::ReadError) {
  return build_kelm_production_error(kelm_codes::recipe_result_unverified,
                                     "Unity did not verify the resulting Recipe settings.");
}

core::AppErrorV1 require_current_avatar_inspected() {
  return describe_kelm_error(
      "assembly",
      build_kelm_production_error(kelm_codes::inspect_required, "Reinspect the current Avatar identity before editing."));
}

AssemblySelection carry_selection_to_sources(std::span<const PreparedSource> prepared,
                                             std::span<const PrefabCandidate> candidates,
                                             AssemblySelection selection) {
  std::erase_if(selection.outfits, [&](const OutfitSelection& outfit) {
    return std::none_of(prepared.begin(), prepared.end(),
                        [&](const PreparedSource& source) { return source.source_id == outfit.source_id; });
  });
  const bool avatar_found = std::any_of(candidates.begin(), candidates.end(), [&](const PrefabCandidate& c) {
    return c.is_avatar && c.path == selection.avatar_prefab;
  });
  if (!avatar_found) selection.avatar_prefab.clear();
  return selection;
}

std::optional<AssemblySelection> keep_carried_selection(AssemblySelection selection) {
  if (selection.avatar_prefab.empty() && selection.outfits.empty()) return std::nullopt;
  return selection;
}

const SourceChoice* find_next_entry_named(std::span<const SourceChoice> choices,
                                          std::span<const std::string> known_source_ids) {
  for (const SourceChoice& choice : choices) {
    if (std::find(known_source_ids.begin(), known_source_ids.end(), choice.source_id) == known_source_ids.end()) {
      return &choice;
    }
  }
  return nullptr;
}

bool all_outfits_listed(std::span<const OutfitSelection> outfits, std::span<const OutfitSelection> listed) {
  return std::all_of(outfits.begin(), outfits.end(), [&](const OutfitSelection& outfit) {
    return std::find(listed.begin(), listed.end(), outfit) != listed.end();
  });
}

bool any_entry_named(std::span<const OutfitSelection> outfits, std::string_view source_id) {
  return std::any_of(outfits.begin(), outfits.end(),
                     [&](const OutfitSelection& outfit) { return outfit.source_id == source_id; });
}

bool texture_change_reported(std::span<const TextureInfo> textures, std::string_view path,
                             std::string_view format, std::uint32_t max_size, std::uint64_t estimated_bytes) {
  return std::any_of(textures.begin(), textures.end(), [&](const TextureInfo& t) {
    return t.known && t.path == path && t.format == format && t.max_size == max_size &&
           t.estimated_bytes == estimated_bytes;
  });
}

const GarmentFitChanges* find_fit_item_by_name(std::span<const GarmentFitChanges> items,
                                               std::string_view source_id) {
  for (const GarmentFitChanges& item : items) {
    if (item.source_id == source_id) return &item;
  }
  return nullptr;
}

}  // namespace telvo::orchestrator
