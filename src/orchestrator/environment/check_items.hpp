// Building environment check records (`EnvironmentCheckItemV1`, overlay_cards.hpp): the
// conventions every detector follows for their facts. Facts keys are inserted in the order the
// detector's rules give; paths are texts (ill-formed bytes as U+FFFD); searched locations are
// listed under `searchedCandidates` in the order tried; a source that exists but cannot be read
// is "detection_failed" with "telvo.env.read_failed".
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "orchestrator/overlay_cards.hpp"

namespace telvo::orchestrator {

inline constexpr std::string_view kEnvReadFailed = "telvo.env.read_failed";

EnvironmentCheckItemV1 make_check_item(std::string_view check_id, EnvironmentZone zone, DetectionPresence presence,
                                       json::Object facts, std::optional<std::string> error_code = std::nullopt);

// A JSON array of texts, each made valid UTF-8.
json::Value text_array(const std::vector<std::string>& texts);
// A text made valid UTF-8.
json::Value text_value(std::string_view text);

}  // namespace telvo::orchestrator
