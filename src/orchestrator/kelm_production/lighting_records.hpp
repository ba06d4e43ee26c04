// The records of a line's lighting check: a pair of lilToon brightness limits, one outfit material
// whose limits a plan changes, one material a plan leaves alone, and one material use that the
// last Unity inspection reported under the facts' "materialUse". Limits stay the material file's
// texts, never numbers. The first three are written only (the plan and its digest); the facts are
// read by the lighting plan.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <string>

#include "core/json_record.hpp"

namespace telvo::orchestrator {

struct LightingLimits {
  std::string min;
  std::string max;
  friend bool operator==(const LightingLimits&, const LightingLimits&) = default;
};
TELVO_JSON_DECLARE_RECORD(LightingLimits);

struct LightingEntry {
  std::string material;
  std::string source_id;
  LightingLimits current;
  LightingLimits proposed;
  friend bool operator==(const LightingEntry&, const LightingEntry&) = default;
};
TELVO_JSON_DECLARE_RECORD(LightingEntry);

struct LightingSkip {
  std::string material;
  std::string reason;
  friend bool operator==(const LightingSkip&, const LightingSkip&) = default;
};
TELVO_JSON_DECLARE_RECORD(LightingSkip);

// `owner` is "avatar" or the outfit's source id; `renderer` the '/'-separated renderer path.
struct MaterialUseFact {
  std::string owner;
  std::string renderer;
  std::string material;
  friend bool operator==(const MaterialUseFact&, const MaterialUseFact&) = default;
};

}  // namespace telvo::orchestrator
