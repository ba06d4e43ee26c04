// The material part: with a material environment (the explicit editor, the provider data folder
// and the isolated VPM environment), the host carries out confirmed material plans on threads of
// its own. The "production." family starts them, the warehouse generates VPM packages through the
// environment, and the host forwards their completions and waits for them at shutdown.
//
// Built on the start-up thread (add_material_part, in the order of the family list); the
// running operations and the completions carry their own locks.
#pragma once

#include <memory>

#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/task_events.hpp"
#include "unity_bridge/production_state.hpp"

namespace telvo::provider_host {

// The production state of this host (unity_bridge/production_state.hpp): material executions run
// on host threads; their completions wait in the completed events.
struct MaterialExecutionHost final : unity_bridge::ProductionState {
  using ProductionState::ProductionState;
  void queue_completion(orchestrator::TaskEvent event) override;
  CompletedEventQueue completed_events;
};

// Whether the material part is configured with its material environment.
inline bool material_environment_present(const RouteFacilities& f) {
  const auto material = f.part<MaterialExecutionHost>();
  return material && material->environment;
}

}  // namespace telvo::provider_host
