// A production state for the tests: the completion events a run hands over are kept, in order,
// for the test to take.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/sync.hpp"
#include "unity_bridge/production_state.hpp"

namespace telvo::unity_bridge::testing {

struct RecordingProductionState final : ProductionState {
  using ProductionState::ProductionState;
  void queue_completion(orchestrator::TaskEvent event) override {
    completed.lock_or_fatal()->push_back(std::move(event));
  }
  std::vector<orchestrator::TaskEvent> take_completed() { return std::exchange(*completed.lock_or_fatal(), {}); }

  core::Guarded<std::vector<orchestrator::TaskEvent>> completed{"completed events"};
};

}  // namespace telvo::unity_bridge::testing
