// Unity Hub detection: a known install location first, then the uninstall entries the Hub's
// installer writes (their DisplayIcon value reduced to the executable), then a packaged install
// of the current user (newest package name first). One check record of the create zone,
// "detected" or "not_detected".
//
// Pure reads through the probe; any thread.
#pragma once

#include <string>
#include <string_view>

#include "orchestrator/environment/environment_probe.hpp"
#include "orchestrator/overlay_cards.hpp"

namespace telvo::orchestrator {

// A DisplayIcon value reduced to a path: trimmed; a leading quoted part taken alone; an icon
// index of ASCII digits after the last comma cut off (a "-1" index or letters stay); trimmed.
std::string display_icon_path(std::string_view value);

EnvironmentCheckItemV1 detect_unity_hub(const EnvironmentProbe& probe);

}  // namespace telvo::orchestrator
