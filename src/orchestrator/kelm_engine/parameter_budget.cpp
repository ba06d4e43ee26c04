#include "orchestrator/kelm_engine/parameter_budget.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/control_characters.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "orchestrator/kelm_engine/run_helpers.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::size_t kMaxParameters = 256;
constexpr std::size_t kMaxNameChars = 256;
constexpr std::size_t kMaxComponents = 64;
constexpr std::size_t kMaxPathChars = 1024;
constexpr std::uint32_t kMaxUnresolved = 4096;

// One running total and one set of names for the whole Avatar; a shared name costs once.
struct BitCounter {
  std::uint32_t total = 0;
  std::set<std::string, std::less<>> seen;

  void count(const ParameterEntry& entry) {
    if (entry.unique || seen.insert(entry.name).second) total += entry.bits;
  }
  void count_budget(const ParameterBudget& budget) {
    for (const ParameterEntry& e : budget.expression_parameters) count(e);
    for (const ParameterComponent& c : budget.ma_components) {
      for (const ParameterEntry& e : c.parameters) count(e);
    }
  }
};

bool has_switch(const OutfitSelection& outfit) { return !core::trim_unicode_white_space(outfit.toggle_name).empty(); }

const PrefabCandidate* avatar_candidate(const ProductionRun& run, const AssemblySelection& selection) {
  const auto it = std::find_if(run.prefabs.begin(), run.prefabs.end(), [&](const PrefabCandidate& c) {
    return c.is_avatar && c.path == selection.avatar_prefab;
  });
  return it == run.prefabs.end() ? nullptr : &*it;
}

bool entry_within_contract(const ParameterEntry& entry) {
  const std::size_t chars = core::count_code_points(entry.name);
  return chars >= 1 && chars <= kMaxNameChars && !core::contains_control_character(entry.name) &&
         (entry.bits == 1 || entry.bits == 8);
}

json::Value budget_source(std::string_view kind, std::string_view origin, const std::string& name, std::uint32_t bits) {
  json::Object source;
  source.reserve(4);
  source.insert("kind", json::Value(kind));
  source.insert("origin", json::Value(origin));
  source.insert("name", json::Value(name));
  source.insert("bits", json::Value(bits));
  return json::Value(std::move(source));
}

}  // namespace

CandidateParameterBudget compute_candidate_parameter_budget(const ProductionRun& run, const AssemblySelection& selection) {
  const PrefabCandidate* avatar = avatar_candidate(run, selection);
  if (avatar == nullptr || !avatar->parameter_budget || !avatar->parameter_budget->expression_parameters_observed ||
      avatar->parameter_budget->truncated) {
    return {};
  }
  const auto pairs = pair_selection_with_candidates(selection.outfits, run.prefabs);
  for (const auto& pair : pairs) {
    if (!pair.second->parameter_budget || pair.second->parameter_budget->truncated) return {};
  }
  CandidateParameterBudget budget;
  budget.computed = true;
  budget.avatar_name = avatar->name;
  BitCounter counter;
  for (const ParameterEntry& e : avatar->parameter_budget->expression_parameters) counter.count(e);
  budget.avatar_expression_bits = counter.total;
  for (const ParameterComponent& c : avatar->parameter_budget->ma_components) {
    for (const ParameterEntry& e : c.parameters) counter.count(e);
  }
  budget.avatar_component_bits = counter.total - budget.avatar_expression_bits;
  budget.avatar_unresolved_prefix_configs = avatar->parameter_budget->unresolved_prefix_configs;
  budget.unresolved_prefix_configs = budget.avatar_unresolved_prefix_configs;

  std::map<std::string, int, std::less<>> group_sizes;
  for (const auto& pair : pairs) {
    if (has_switch(*pair.first) && !pair.first->group.empty()) ++group_sizes[pair.first->group];
  }
  std::set<std::string, std::less<>> paid_groups;
  for (const auto& pair : pairs) {
    const OutfitSelection& outfit = *pair.first;
    const PrefabCandidate& candidate = *pair.second;
    const std::uint32_t before = counter.total;
    counter.count_budget(*candidate.parameter_budget);
    if (has_switch(outfit)) {
      if (outfit.group.empty()) {
        counter.total += 1;
      } else if (paid_groups.insert(outfit.group).second) {
        counter.total += group_sizes[outfit.group] >= 2 ? 8 : 1;
      }
    }
    const std::uint32_t unresolved = candidate.parameter_budget->unresolved_prefix_configs;
    budget.outfits.push_back(OutfitParameterShare{candidate.source_id, candidate.name, counter.total - before, unresolved});
    budget.unresolved_prefix_configs += unresolved;
  }
  budget.estimate_bits = counter.total;
  return budget;
}

json::Value evaluate_parameter_budget(const ProductionRun& run, const AssemblySelection& selection) {
  const CandidateParameterBudget budget = compute_candidate_parameter_budget(run, selection);
  std::string_view state = "unknown";
  json::Array sources;
  if (budget.computed) {
    state = budget.estimate_bits <= 230 ? "fits" : budget.estimate_bits <= kParameterLimitBits ? "near_limit" : "over_limit";
    sources.push_back(budget_source("expression_parameters", "avatar_base", budget.avatar_name, budget.avatar_expression_bits));
    if (budget.avatar_component_bits != 0 || budget.avatar_unresolved_prefix_configs != 0) {
      sources.push_back(budget_source("ma_parameters", "avatar_base", budget.avatar_name, budget.avatar_component_bits));
    }
    for (const OutfitParameterShare& share : budget.outfits) {
      if (share.bits != 0 || share.unresolved_prefix_configs != 0) {
        sources.push_back(budget_source("ma_parameters", "selected_outfit", share.name, share.bits));
      }
    }
  }
  json::Object out;
  out.reserve(7);
  out.insert("schemaVersion", json::Value("0.1"));
  out.insert("limitBits", json::Value(kParameterLimitBits));
  out.insert("state", json::Value(state));
  out.insert("estimateBits", json::Value(budget.computed ? budget.estimate_bits : 0u));
  out.insert("evidence", json::Value("unity_source_estimate"));
  out.insert("sources", json::Value(std::move(sources)));
  out.insert("unresolvedPrefixConfigs", json::Value(budget.computed ? budget.unresolved_prefix_configs : 0u));
  return json::Value(std::move(out));
}

bool parameter_budget_within_contract(const ParameterBudget& budget) {
  if (budget.expression_parameters.size() > kMaxParameters) return false;
  if (!budget.expression_parameters.empty() && !budget.expression_parameters_observed) return false;
  if (!std::all_of(budget.expression_parameters.begin(), budget.expression_parameters.end(), entry_within_contract)) {
    return false;
  }
  if (budget.ma_components.size() > kMaxComponents) return false;
  for (const ParameterComponent& c : budget.ma_components) {
    if (core::count_code_points(c.path) > kMaxPathChars || core::contains_control_character(c.path)) return false;
    if (c.parameters.size() > kMaxParameters) return false;
    if (!std::all_of(c.parameters.begin(), c.parameters.end(), entry_within_contract)) return false;
  }
  return budget.unresolved_prefix_configs <= kMaxUnresolved;
}

Result<void, core::AppErrorV1> parameter_budget_receipt_error(std::span<const PrefabCandidate> candidates) {
  for (const PrefabCandidate& candidate : candidates) {
    if (candidate.parameter_budget && !parameter_budget_within_contract(*candidate.parameter_budget)) {
      return unexpected(build_kelm_production_error(kelm_codes::receipt_invalid, "Parameter budget evidence exceeds its contract."));
    }
  }
  return {};
}

}  // namespace telvo::orchestrator
