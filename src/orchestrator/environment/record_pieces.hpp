// Small record pieces that other records are built from: one step of the version 0.1 scenario
// procedure. (The pieces of a production evidence record are in
// orchestrator/documents/production_evidence.hpp.)
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <string>

#include "core/json_record.hpp"

namespace telvo::orchestrator {

struct ScenarioSopStep {
  std::string id;
  std::string title;
  std::string explanation;
  std::string expected_result;
  bool automatic = false;
  friend bool operator==(const ScenarioSopStep&, const ScenarioSopStep&) = default;
};
TELVO_JSON_DECLARE_RECORD(ScenarioSopStep);

}  // namespace telvo::orchestrator
