#include "orchestrator/kelm_engine/run_text.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/fatal.hpp"
#include "core/json_record.hpp"
#include "orchestrator/kelm_engine/version_records.hpp"

namespace telvo::orchestrator {

namespace {

std::string_view strip_sha256_prefixes(std::string_view digest) {
  constexpr std::string_view kPrefix = "sha256:";
  while (digest.starts_with(kPrefix)) digest.remove_prefix(kPrefix.size());
  return digest;
}

// The length of the UTF-8 sequence that `lead` starts (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The code point of the sequence at `at`, or the byte itself for a stray byte.
std::uint32_t code_point_at(std::string_view text, std::size_t at, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) return lead;
  std::uint32_t cp = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return cp;
}

}  // namespace

std::vector<SourceChoice> build_recipe_source_choices(std::span<const RecipeMaterial> materials,
                                                      const std::map<std::string, std::string>& sources,
                                                      std::string_view avatar_material_id,
                                                      std::span<const RecipeOutfit> outfits) {
  std::vector<SourceChoice> choices;
  choices.reserve(materials.size());
  for (const RecipeMaterial& material : materials) {
    const auto found = sources.find(material.id);
    if (found == sources.end()) core::fatal("recipe material source map is complete");
    SourceRole role = SourceRole::dependency;
    if (material.id == avatar_material_id) {
      role = SourceRole::avatar;
    } else if (std::any_of(outfits.begin(), outfits.end(),
                           [&](const RecipeOutfit& o) { return o.material_id == material.id; })) {
      role = SourceRole::outfit;
    }
    choices.push_back(SourceChoice{found->second, role});
  }
  return choices;
}

std::vector<RevisionSource> revision_sources_from_prepared(std::span<const PreparedSource> sources) {
  std::vector<RevisionSource> out;
  out.reserve(sources.size());
  for (const PreparedSource& s : sources) out.push_back(RevisionSource{s.source_id, s.role, s.name, s.sha256});
  return out;
}

std::vector<HeldPackage> held_packages_from_sources(std::span<const PreparedSource> sources) {
  std::vector<HeldPackage> out;
  out.reserve(sources.size());
  for (const PreparedSource& s : sources) {
    const std::size_t cut = s.name.find_last_of("/\\");
    std::string package = cut == std::string::npos ? s.name : s.name.substr(cut + 1);
    out.push_back(HeldPackage{s.source_id, std::move(package), std::string(strip_sha256_prefixes(s.sha256)), {}});
  }
  return out;
}

json::Array summarize_run_sources(std::span<const PreparedSource> sources, std::span<const PrefabCandidate> prefabs,
                                  const AssemblySelection& selection) {
  json::Array out;
  out.reserve(sources.size());
  for (const PreparedSource& s : sources) {
    std::string_view role = "import_only";
    if (std::any_of(prefabs.begin(), prefabs.end(), [&](const PrefabCandidate& c) {
          return c.source_id == s.source_id && c.path == selection.avatar_prefab;
        })) {
      role = "avatar";
    } else if (std::any_of(selection.outfits.begin(), selection.outfits.end(),
                           [&](const OutfitSelection& o) { return o.source_id == s.source_id; })) {
      role = "outfit";
    }
    json::Object entry;
    entry.reserve(3);
    entry.insert("sourceId", json::Value(s.source_id));
    entry.insert("name", json::Value(s.item_name));
    entry.insert("role", json::Value(role));
    out.push_back(json::Value(std::move(entry)));
  }
  return out;
}

std::vector<std::string> outfit_display_names(std::span<const OutfitSelection> outfits,
                                              std::span<const PrefabCandidate> prefabs) {
  std::vector<std::string> names;
  names.reserve(outfits.size());
  for (const OutfitSelection& outfit : outfits) {
    const auto it = std::find_if(prefabs.begin(), prefabs.end(),
                                 [&](const PrefabCandidate& c) { return c.path == outfit.prefab_path; });
    names.push_back(it != prefabs.end() ? it->name : prefab_display_name(outfit.prefab_path));
  }
  return names;
}

json::Array fit_refs_from_applied_fits(std::span<const AppliedFit> fits) {
  json::Array out;
  out.reserve(fits.size());
  for (const AppliedFit& fit : fits) {
    json::Object entry;
    entry.reserve(3);
    entry.insert("sourceId", json::Value(fit.source_id));
    entry.insert("fitId", fit.fit_id ? json::Value(*fit.fit_id) : json::Value(nullptr));
    entry.insert("name", fit.name ? json::Value(*fit.name) : json::Value(nullptr));
    out.push_back(json::Value(std::move(entry)));
  }
  return out;
}

std::string keep_identifier_chars(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() >= limit) break;
    if (core::is_alnum(c) || c == '-') out.push_back(c);
  }
  return out;
}

std::string strip_control_chars(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < text.size() && kept < limit;) {
    const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
    const std::uint32_t cp = code_point_at(text, at, length);
    if (cp == '\n' || (cp >= 0x20 && (cp < 0x7F || cp > 0x9F))) {
      out.append(text.substr(at, length));
      ++kept;
    }
    at += length;
  }
  return out;
}

std::string format_now_utc_ticks(const core::Clock& clock) { return core::format_timestamp_ticks(clock.now()); }

}  // namespace telvo::orchestrator
