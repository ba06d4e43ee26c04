// Small pure routines over the records of a line: conversions into other records (recipe source
// choices, version sources, held packages, source summaries, outfit names, fit references) and the
// cleaning of texts that Unity reports. None touches a file, Unity or a lock.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "core/time.hpp"
#include "orchestrator/kelm_engine/engine_seams.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

// The map must hold every material id (the completed recipeMaterialSources of the line).
std::vector<SourceChoice> build_recipe_source_choices(std::span<const RecipeMaterial> materials,
                                                      const std::map<std::string, std::string>& sources,
                                                      std::string_view avatar_material_id,
                                                      std::span<const RecipeOutfit> outfits);
// {sourceId, role, name, sha256} of each prepared source: the sources of a version.
std::vector<RevisionSource> revision_sources_from_prepared(std::span<const PreparedSource> sources);
std::vector<HeldPackage> held_packages_from_sources(std::span<const PreparedSource> sources);
// {sourceId, name (the itemName), role "avatar" | "outfit" | "import_only"} per prepared source.
json::Array summarize_run_sources(std::span<const PreparedSource> sources, std::span<const PrefabCandidate> prefabs,
                                  const AssemblySelection& selection);
// Per selected outfit: the name of the first candidate of its prefab path, else the path's file name
// without its ".prefab" endings.
std::vector<std::string> outfit_display_names(std::span<const OutfitSelection> outfits,
                                              std::span<const PrefabCandidate> prefabs);
// {sourceId, fitId or null, name or null} per applied fit.
json::Array fit_refs_from_applied_fits(std::span<const AppliedFit> fits);

// At most `limit` of the ASCII letters, digits and "-" of the text.
std::string keep_identifier_chars(std::string_view text, std::size_t limit);
// At most `limit` characters of the text without control characters; line feeds are kept.
std::string strip_control_chars(std::string_view text, std::size_t limit);
// The same over a text the editor reports (the SDK jobs' progress status, limit 200).
inline std::string strip_control_chars_text(std::string_view text, std::size_t limit) {
  return strip_control_chars(text, limit);
}
// The clock's time with seven fraction digits ("2026-03-07T09:05:03.0420000Z").
std::string format_now_utc_ticks(const core::Clock& clock);

}  // namespace telvo::orchestrator
