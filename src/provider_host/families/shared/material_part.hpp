// The material part: with a material environment (the explicit editor, the provider data folder
// and the isolated VPM environment), the host carries out confirmed material plans on threads of
// its own. The "production." family starts them, the warehouse generates VPM packages through the
// environment, and the host forwards their completions and waits for them at shutdown.
//
// Built on the start-up thread (add_material_part, in the order of the family list); the
// running operations and the completions carry their own locks.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/sync.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/task_events.hpp"
#include "unity_bridge/material_environment.hpp"
#include "unity_bridge/material_execution.hpp"

namespace telvo::provider_host {

// Carries out a confirmed material plan in a project (environment, request, source folder,
// target project, artifacts folder, cancellation flag); never fails, failures are outcomes.
using MaterialPlanExecutor = std::function<unity_bridge::MaterialExecutionOutcome(
    const unity_bridge::MaterialEnvironment&, const unity_bridge::MaterialExecutionRequest&,
    const std::filesystem::path&, const unity_bridge::MaterialTargetProject&, const std::filesystem::path&,
    const unity_bridge::MaterialCancelFlag&)>;

// Material executions run on host threads; their completions wait in the completed events.
struct MaterialExecutionHost {
  explicit MaterialExecutionHost(std::shared_ptr<const unity_bridge::MaterialEnvironment> env)
      : environment(std::move(env)) {
    if (environment) records_dir = environment->records_dir;
  }
  std::shared_ptr<const unity_bridge::MaterialEnvironment> environment;
  CompletedEventQueue completed_events;
  // Running operations by task id, each with its cancellation flag (lock "running").
  core::Guarded<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> running{"running"};
  std::filesystem::path records_dir;  // <provider data>/records: where recovery records go
  MaterialPlanExecutor execute_plan;  // set at start-up; read-only afterwards
};

// Whether the material part is configured with its material environment.
inline bool material_environment_present(const RouteFacilities& f) {
  const auto material = f.part<MaterialExecutionHost>();
  return material && material->environment;
}

}  // namespace telvo::provider_host
