// The event frames the frame loop writes (kind "event"): task events on their way to the front
// end (provider_host/routing/task_events.hpp) and download intents.
//
// Plain data; built on any thread, written by the frame loop.
#pragma once

#include <string>

#include "core/json_value.hpp"

namespace telvo::provider_host {

// One frame the loop will write with kind "event".
struct EventFrame {
  std::string frame_id;
  json::Value payload;
};

}  // namespace telvo::provider_host
