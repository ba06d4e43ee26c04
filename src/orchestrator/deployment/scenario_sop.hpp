// The fixed step-by-step guidance of one purpose, "telvo.scenario-environment/v0.1": the opening
// steps, the purpose's own steps and the closing step, with the software the purpose needs.
// Built from constant texts and the request alone.
//
// Pure function; any thread.
#pragma once

#include <string>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/deployment_params.hpp"

namespace telvo::orchestrator {

inline constexpr std::string_view kScenarioInvalidParams = "telvo.scenario.invalid_params";

// The guidance document, or "telvo.scenario.invalid_params" for a connection given to a purpose
// other than pico_pcvr.
Result<json::Value, std::string> get_scenario_sop_v1(const ScenarioSopParams& params);

}  // namespace telvo::orchestrator
