#include "orchestrator/kelm_engine/performance_prediction.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "orchestrator/kelm_engine/parameter_budget.hpp"
#include "orchestrator/kelm_engine/run_helpers.hpp"

namespace telvo::orchestrator {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

json::Value fixed_tolerance() {
  json::Object tolerance;
  tolerance.reserve(3);
  tolerance.insert("count", json::Value("exact"));
  tolerance.insert("textureBytes", json::Value("decoded_estimate"));
  tolerance.insert("uncompressedBytes", json::Value("within_25_percent"));
  return json::Value(std::move(tolerance));
}

struct Source {
  const char* role;
  const PrefabCandidate* candidate;
};

std::optional<std::uint32_t> source_bits(const CandidateParameterBudget& budget, const Source& source) {
  if (!budget.computed) return std::nullopt;
  if (std::string_view(source.role) == "avatar") return budget.avatar_expression_bits + budget.avatar_component_bits;
  const auto it = std::find_if(budget.outfits.begin(), budget.outfits.end(), [&](const OutfitParameterShare& s) {
    return s.source_id == source.candidate->source_id;
  });
  if (it == budget.outfits.end()) return std::nullopt;
  return it->bits;
}

}  // namespace

json::Value build_unity_source_estimate(json::Value tolerance, bool available, json::Array rows,
                                        std::optional<json::Value> total) {
  json::Object out;
  out.reserve(7);
  out.insert("schemaVersion", json::Value("0.1"));
  out.insert("evidence", json::Value("unity_source_estimate"));
  out.insert("platform", json::Value("pc"));
  out.insert("available", json::Value(available));
  out.insert("tolerance", std::move(tolerance));
  out.insert("rows", json::Value(std::move(rows)));
  if (total) out.insert("total", std::move(*total));
  return json::Value(std::move(out));
}

json::Value predict_avatar_performance(const ProductionRun& run, const AssemblySelection& selection) {
  const CandidateParameterBudget budget = compute_candidate_parameter_budget(run, selection);
  std::vector<Source> sources;
  const auto avatar = std::find_if(run.prefabs.begin(), run.prefabs.end(), [&](const PrefabCandidate& c) {
    return c.is_avatar && c.path == selection.avatar_prefab;
  });
  if (avatar != run.prefabs.end()) sources.push_back(Source{"avatar", &*avatar});
  for (const auto& pair : pair_selection_with_candidates(selection.outfits, run.prefabs)) {
    sources.push_back(Source{"outfit", pair.second});
  }
  const bool available = !sources.empty() && std::all_of(sources.begin(), sources.end(), [](const Source& s) {
    return s.candidate->footprint.has_value();
  });
  if (!available) return build_unity_source_estimate(fixed_tolerance(), false, {}, std::nullopt);

  json::Array rows;
  std::uint64_t triangles = 0, texture_bytes = 0, uncompressed = 0, material_slots = 0, phys_bones = 0;
  std::optional<std::uint64_t> parameter_bits = 0;
  bool complete = true;
  for (const Source& source : sources) {
    const CandidateFootprint& f = *source.candidate->footprint;
    const std::optional<std::uint32_t> bits = source_bits(budget, source);
    const std::uint64_t row_uncompressed = saturating_add(f.texture_bytes, f.mesh_bytes);
    const bool row_complete = bits.has_value() && f.texture_complete && f.mesh_complete && f.phys_bones_known;
    json::Object row;
    row.reserve(10);
    row.insert("sourceId", json::Value(source.candidate->source_id));
    row.insert("name", json::Value(source.candidate->name));
    row.insert("role", json::Value(source.role));
    row.insert("triangles", json::Value(f.triangles));
    row.insert("materialSlots", json::Value(f.material_slots));
    row.insert("textureBytes", json::Value(f.texture_bytes));
    row.insert("physBones", json::Value(f.phys_bones));
    row.insert("parameterBits", bits ? json::Value(*bits) : json::Value(nullptr));
    row.insert("uncompressedBytes", json::Value(row_uncompressed));
    row.insert("complete", json::Value(row_complete));
    rows.push_back(json::Value(std::move(row)));
    triangles = saturating_add(triangles, f.triangles);
    material_slots = saturating_add(material_slots, f.material_slots);
    texture_bytes = saturating_add(texture_bytes, f.texture_bytes);
    phys_bones = saturating_add(phys_bones, f.phys_bones);
    uncompressed = saturating_add(uncompressed, row_uncompressed);
    parameter_bits = bits && parameter_bits ? std::optional<std::uint64_t>(*parameter_bits + *bits) : std::nullopt;
    complete = complete && row_complete;
  }
  json::Object total;
  total.reserve(7);
  total.insert("triangles", json::Value(triangles));
  total.insert("materialSlots", json::Value(material_slots));
  total.insert("textureBytes", json::Value(texture_bytes));
  total.insert("physBones", json::Value(phys_bones));
  total.insert("parameterBits", parameter_bits ? json::Value(*parameter_bits) : json::Value(nullptr));
  total.insert("uncompressedBytes", json::Value(uncompressed));
  total.insert("complete", json::Value(complete));
  return build_unity_source_estimate(fixed_tolerance(), true, std::move(rows), json::Value(std::move(total)));
}

}  // namespace telvo::orchestrator
