// The guidance of one play setup, "telvo.scenario-environment/v0.2": whether the selection is
// playable, what the game is played through, the software it needs, the ordered steps with who
// performs each, and the pages behind them. Advice only, from the selection and the catalogue.
//
// Pure function; any thread.
#pragma once

#include <string>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/deployment_params.hpp"

namespace telvo::orchestrator {

// The guidance document, or "telvo.scenario.invalid_params" for one of the selections that no
// play setup offers (74 are accepted).
Result<json::Value, std::string> get_play_setup_sop(const PlaySetupSelection& selection);

}  // namespace telvo::orchestrator
