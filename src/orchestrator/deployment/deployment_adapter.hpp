// How deployment planning, execution and the scenario check reach the machine: one shared
// DeploymentAdapter built at start-up (the installers provide the real one), and the
// DeploymentActivitySink through which a running step reports what it does. Code answers are
// texts of the deployment family.
//
// Adapter operations may be called from several threads at once; any locking is the adapter's.
// A sink serves one step and one caller at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "orchestrator/deployment_records.hpp"
#include "orchestrator/network_records.hpp"

namespace telvo::orchestrator {

// The region of editor downloads has the values of the network region.
using DownloadRegion = NetworkRegion;

// Receives the activities of one running step. None lets the step go on; a code (the task must
// stop: "telvo.deployment.cancelled") ends the step with that code.
class DeploymentActivitySink {
 public:
  virtual ~DeploymentActivitySink() = default;
  virtual std::optional<std::string> report_activity_by_value(DeploymentActivity activity) {
    return report_activity(activity);
  }
  virtual std::optional<std::string> report_activity(const DeploymentActivity& activity) = 0;
};

class DeploymentAdapter {
 public:
  virtual ~DeploymentAdapter() = default;
  // Planning, asked only for intents with an avatar purpose; "unknown" when undetermined.
  virtual DownloadRegion detect_download_region() = 0;
  // One record per examined component, or a code.
  virtual Result<std::vector<DeploymentObservation>, std::string> observe_deployment_environment(
      const DeploymentIntent& intent) = 0;
  // None without an avatar purpose or without an installation route.
  virtual std::optional<DeploymentInstaller> resolve_deployment_installer(const DeploymentIntent& intent) = 0;
  // Runs the step that `action` makes for the intent; none when its component is in place after.
  virtual std::optional<std::string> run_deployment_action(const DeploymentIntent& intent, DeploymentAction action,
                                                           const std::optional<DeploymentInstaller>& installer,
                                                           DeploymentActivitySink& sink) = 0;
  // Runs one step of a confirmed plan; none when its component is in place after, else a code.
  virtual std::optional<std::string> run_deployment_step(const DeploymentIntent& intent, const DeploymentStep& step,
                                                         const std::optional<DeploymentInstaller>& installer,
                                                         DeploymentActivitySink& sink) = 0;
};

}  // namespace telvo::orchestrator
