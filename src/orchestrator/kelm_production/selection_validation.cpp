#include "orchestrator/kelm_production/selection_validation.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "core/unicode_text.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/production_run_codec.hpp"
#include "orchestrator/kelm_production/switch_groups.hpp"

namespace telvo::orchestrator {

namespace {

Unexpected<core::AppErrorV1> fail(KelmCode code, std::string_view message) {
  return unexpected(build_kelm_production_error(code, std::string(message)));
}

bool has_source(const ProductionRun& run, std::string_view source_id, SourceRole role) {
  return std::any_of(run.sources.begin(), run.sources.end(), [&](const PreparedSource& source) {
    return source.source_id == source_id && (source.role == SourceRole::auto_role || source.role == role);
  });
}

// At most 80 scalar values, none a C0 or C1 control character. Reads UTF-8 leniently: an
// ill-formed byte counts as one character.
bool is_switch_label(std::string_view label) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < label.size();) {
    const auto lead = static_cast<std::uint8_t>(label[i]);
    std::uint32_t c = lead;
    std::size_t length = 1;
    if (lead >= 0xC0 && lead < 0xE0) length = 2, c = lead & 0x1F;
    else if (lead >= 0xE0 && lead < 0xF0) length = 3, c = lead & 0x0F;
    else if (lead >= 0xF0) length = 4, c = lead & 0x07;
    if (length > 1 && i + length <= label.size()) {
      for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<std::uint8_t>(label[i + k]) & 0x3F);
    } else {
      length = 1;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    i += length;
    if (++characters > 80) return false;
  }
  return true;
}

bool is_assembled(const ProductionRun& run) {
  if (run.completed_at) return true;
  return std::any_of(run.steps.begin(), run.steps.end(), [](const ProductionStep& step) {
    return step.key == "assembly" && step.state == "succeeded";
  });
}

}  // namespace

ObservedSelection read_observed_selection(const ProductionRun& run) {
  const json::Value* facts = run.result.get("facts");
  const json::Value* observed = facts ? facts->get("observedSelection") : nullptr;
  if (!observed || observed->is_null()) return {};
  auto selection = deserialize_assembly_selection_from_value(*observed);
  if (!selection) return ObservedSelection{std::nullopt, true};
  return ObservedSelection{std::move(*selection), false};
}

Result<void, core::AppErrorV1> validate_production_sources(std::span<const SourceChoice> choices) {
  constexpr std::string_view kRoles = "Select one Avatar package and at least one outfit package.";
  if (choices.empty() || choices.size() > 64) return fail(kelm_codes::sources_invalid, kRoles);
  const auto count = [&](SourceRole role) {
    return std::count_if(choices.begin(), choices.end(), [&](const SourceChoice& c) { return c.role == role; });
  };
  const auto avatars = count(SourceRole::avatar);
  if (avatars > 1) return fail(kelm_codes::sources_invalid, kRoles);
  if (count(SourceRole::auto_role) == 0 && (avatars != 1 || count(SourceRole::outfit) == 0)) {
    return fail(kelm_codes::sources_invalid, kRoles);
  }
  std::set<std::string_view> seen;
  for (const SourceChoice& choice : choices) {
    if (choice.source_id.empty() || !seen.insert(choice.source_id).second) {
      return fail(kelm_codes::sources_invalid, "Duplicate or empty source identity.");
    }
  }
  return {};
}

Result<void, core::AppErrorV1> validate_assembly_selection(const ProductionRun& run,
                                                           const AssemblySelection& selection,
                                                           bool avatar_changed) {
  if (run.phase != "succeeded" && run.phase != "ready") {
    return fail(kelm_codes::inspect_required, "Reinspect before planning or assembly.");
  }
  const auto avatar = std::find_if(run.prefabs.begin(), run.prefabs.end(), [&](const PrefabCandidate& c) {
    return c.path == selection.avatar_prefab && c.is_avatar && has_source(run, c.source_id, SourceRole::avatar);
  });
  if (avatar == run.prefabs.end()) {
    return fail(kelm_codes::avatar_invalid, "Select an observed Avatar prefab from the Avatar input.");
  }
  if (avatar->has_missing_scripts) {
    return fail(kelm_codes::missing_scripts, "The Avatar has missing scripts. Supply its actual dependencies.");
  }
  if (selection.outfits.empty() || selection.outfits.size() > 64) {
    return fail(kelm_codes::outfits_invalid, "Select the outfit prefabs.");
  }
  std::set<std::string_view> seen;
  for (const OutfitSelection& outfit : selection.outfits) {
    if (!has_source(run, outfit.source_id, SourceRole::outfit) || !seen.insert(outfit.source_id).second) {
      return fail(kelm_codes::outfits_invalid, "Each selected outfit input needs exactly one explicit prefab.");
    }
    const auto candidate = std::find_if(run.prefabs.begin(), run.prefabs.end(), [&](const PrefabCandidate& c) {
      return c.source_id == outfit.source_id && c.path == outfit.prefab_path && !c.is_avatar;
    });
    if (candidate == run.prefabs.end()) {
      return fail(kelm_codes::outfit_invalid, "The outfit prefab is not an observed candidate for this source.");
    }
    if (candidate->has_missing_scripts) {
      return fail(kelm_codes::missing_scripts, "An outfit has missing scripts. Supply its dependencies.");
    }
    if (!is_switch_label(outfit.toggle_name)) {
      return fail(kelm_codes::menu_invalid, "Switch labels must be short, single-line text.");
    }
    if (outfit.mode == BindingMode::attach_to_bone) {
      const auto& bones = avatar->humanoid_bones;
      if (candidate->has_skinned_mesh || outfit.bone.empty() ||
          std::find(bones.begin(), bones.end(), outfit.bone) == bones.end()) {
        return fail(kelm_codes::binding_invalid,
                    "Bone attachment needs a static accessory and an observed humanoid bone.");
      }
    } else if (!candidate->has_skinned_mesh && !candidate->has_merge_armature) {
      return fail(kelm_codes::binding_invalid, "A static accessory needs an explicit bone target.");
    }
  }
  TELVO_TRY_VOID(validate_selection_switch_groups(selection.outfits));
  if (avatar_changed) {
    for (const PreparedSource& source : run.sources) {
      if (source.role == SourceRole::outfit && !any_entry_named(selection.outfits, source.source_id)) {
        return fail(kelm_codes::outfits_invalid, "Some selected outfit inputs have no confirmed prefab.");
      }
    }
  }
  return {};
}

Result<void, core::AppErrorV1> validate_selection_against_observed(const ProductionRun& run,
                                                                   const AssemblySelection& selection) {
  ObservedSelection observed = read_observed_selection(run);
  if (observed.unreadable) return fail(kelm_codes::inspect_required, "Current Avatar relationships need inspection.");
  const bool avatar_changed =
      !observed.selection || observed.selection->avatar_prefab != selection.avatar_prefab;
  TELVO_TRY_VOID(validate_assembly_selection(run, selection, avatar_changed));
  if (observed.selection && !avatar_changed) {
    TELVO_TRY_VOID(validate_existing_outfits_kept(*observed.selection, selection));
  }
  return {};
}

Result<void, core::AppErrorV1> validate_existing_outfits_kept(const AssemblySelection& observed,
                                                              const AssemblySelection& requested) {
  constexpr std::string_view kOmitted = "An existing outfit cannot be removed by omitting it from the selection.";
  if (observed.outfits.empty()) return {};
  if (requested.outfits.empty()) return fail(kelm_codes::explicit_removal_required, kOmitted);
  for (const OutfitSelection& kept : observed.outfits) {
    const auto match = std::find_if(requested.outfits.begin(), requested.outfits.end(),
                                    [&](const OutfitSelection& o) { return o.source_id == kept.source_id; });
    if (match == requested.outfits.end()) return fail(kelm_codes::explicit_removal_required, kOmitted);
    if (match->prefab_path != kept.prefab_path) {
      return fail(kelm_codes::outfit_target_changed,
                  "An existing outfit has a different object identity. Choose a new Avatar to change its prefab.");
    }
    if (core::trim_unicode_white_space(match->toggle_name).empty() &&
        !core::trim_unicode_white_space(kept.toggle_name).empty()) {
      return fail(kelm_codes::explicit_removal_required, "An existing switch cannot be removed by clearing its name.");
    }
  }
  return {};
}

bool observed_avatar_prefab_changed(const ProductionRun& run, std::string_view avatar_prefab) {
  const ObservedSelection observed = read_observed_selection(run);
  return observed.selection && observed.selection->avatar_prefab != avatar_prefab;
}

bool selection_matches_observed(const ProductionRun& run) {
  const ObservedSelection observed = read_observed_selection(run);
  if (!observed.selection || !run.selection || !is_assembled(run)) return false;
  if (observed.selection->avatar_prefab != run.selection->avatar_prefab) return false;
  if (observed.selection->outfits.size() != run.selection->outfits.size()) return false;
  return all_outfits_listed(run.selection->outfits, observed.selection->outfits);
}

WatchedStepKind newest_watched_step_kind(std::span<const ProductionStep> steps) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const std::string& key = it->key;
    if (key == "snapshot") return WatchedStepKind::snapshot;
    if (key == "optimizer" || key == "face_tracking" || key == "texture_memory" || key == "outfit_removal") {
      return WatchedStepKind::change;
    }
  }
  return WatchedStepKind::none;
}

bool is_assembly_step_running(const ProductionRun& run) {
  if (run.phase != "assembling" || !run.snapshot_id || run.steps.empty()) return false;
  const auto is_one_of = [](std::string_view key, std::initializer_list<std::string_view> keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  const ProductionStep& last = run.steps.back();
  if (last.state == "running" &&
      is_one_of(last.key, {"sdk_fix", "assembly", "optimizer", "face_tracking", "texture_memory", "outfit_removal"})) {
    return true;
  }
  return newest_watched_step_kind(run.steps) == WatchedStepKind::change;
}

}  // namespace telvo::orchestrator
