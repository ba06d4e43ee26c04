// The expression-parameter budget of an assembly: an estimate, from the evidence Unity reported
// for each prefab of a line, of the synchronised bits the assembled Avatar would use (the
// Avatar's expression parameters, the Modular Avatar parameter components of the Avatar and of
// the selected outfits, and the switches the assembly adds), classified against the limit of 256
// bits; and the contract check of that evidence when a bridge receipt reports it.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

inline constexpr std::uint32_t kParameterLimitBits = 256;

struct OutfitParameterShare {
  std::string source_id;
  std::string name;
  std::uint32_t bits = 0;  // everything the outfit added, its switch included
  std::uint32_t unresolved_prefix_configs = 0;
  friend bool operator==(const OutfitParameterShare&, const OutfitParameterShare&) = default;
};

struct CandidateParameterBudget {
  bool computed = false;  // false: the evidence is not sufficient, everything else empty
  std::string avatar_name;
  std::vector<OutfitParameterShare> outfits;
  std::uint32_t avatar_expression_bits = 0;
  std::uint32_t avatar_component_bits = 0;
  std::uint32_t avatar_unresolved_prefix_configs = 0;
  std::uint32_t estimate_bits = 0;
  std::uint32_t unresolved_prefix_configs = 0;
  friend bool operator==(const CandidateParameterBudget&, const CandidateParameterBudget&) = default;
};

CandidateParameterBudget compute_candidate_parameter_budget(const ProductionRun& run, const AssemblySelection& selection);
// {schemaVersion, limitBits, state, estimateBits, evidence, sources, unresolvedPrefixConfigs}.
json::Value evaluate_parameter_budget(const ProductionRun& run, const AssemblySelection& selection);
bool parameter_budget_within_contract(const ParameterBudget& budget);
// "receipt_invalid" "Parameter budget evidence exceeds its contract." for the first candidate
// whose budget breaks the contract.
Result<void, core::AppErrorV1> parameter_budget_receipt_error(std::span<const PrefabCandidate> candidates);

}  // namespace telvo::orchestrator
