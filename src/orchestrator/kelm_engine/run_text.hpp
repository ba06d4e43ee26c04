// Small pure routines over the records of a line: conversions into other records (recipe source
// choices, version sources, held packages, source summaries, outfit names, fit references), the
// kind of the newest watched step, the cleaning of texts that Unity reports, and reading a text
// from a JSON value. None touches a file, Unity or a lock.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "orchestrator/kelm_engine/engine_seams.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

// The map must hold every material id (the completed recipeMaterialSources of the line).
std::vector<SourceChoice> build_recipe_source_choices(std::span<const RecipeMaterial> materials,
                                                      const std::map<std::string, std::string>& sources,
                                                      std::string_view avatar_material_id,
                                                      std::span<const RecipeOutfit> outfits);
std::vector<HeldPackage> held_packages_from_sources(std::span<const PreparedSource> sources);
// {sourceId, name (the itemName), role "avatar" | "outfit" | "import_only"} per prepared source.
json::Array summarize_run_sources(std::span<const PreparedSource> sources, std::span<const PrefabCandidate> prefabs,
                                  const AssemblySelection& selection);
std::vector<std::string> outfit_display_names(std::span<const OutfitSelection> outfits,
                                              std::span<const PrefabCandidate> prefabs);
// {sourceId, fitId or null, name or null} per applied fit.
json::Array fit_refs_from_applied_fits(std::span<const AppliedFit> fits);

enum class WatchedStepKind { snapshot, change, none };
// The newest step keyed "snapshot", "optimizer", "face_tracking", "texture_memory" or
// "outfit_removal" decides: snapshot, a change, or none of them.
WatchedStepKind newest_watched_step_kind(std::span<const ProductionStep> steps);

// At most `limit` of the ASCII letters, digits and "-" of the text.
std::string keep_identifier_chars(std::string_view text, std::size_t limit);
// At most `limit` characters of the text without control characters; line feeds are kept.
std::string strip_control_chars(std::string_view text, std::size_t limit);
// The same over a text the editor reports (the SDK jobs' progress status, limit 200).
inline std::string strip_control_chars_text(std::string_view text, std::size_t limit) {
  return strip_control_chars(text, limit);
}
Result<std::string, json::ReadError> parse_string_value(json::Value value);
// The clock's time with seven fraction digits ("2026-03-07T09:05:03.0420000Z").
std::string format_now_utc_ticks(const core::Clock& clock);

}  // namespace telvo::orchestrator
