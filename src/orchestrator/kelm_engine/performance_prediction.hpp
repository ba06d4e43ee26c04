// The performance an assembly is likely to have, from the sources: the footprints Unity reported
// for the Avatar prefab and each selected outfit prefab (triangles, material slots, texture bytes,
// PhysBones, uncompressed bytes) and each one's share of the expression-parameter budget, per
// prefab and in total. An estimate, as its `evidence` and `tolerance` say.
//
// Pure functions; any thread.
#pragma once

#include <optional>

#include "core/json_value.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

json::Value predict_avatar_performance(const ProductionRun& run, const AssemblySelection& selection);
json::Value build_unity_source_estimate(json::Value tolerance, bool available, json::Array rows,
                                        std::optional<json::Value> total);

}  // namespace telvo::orchestrator
