// A scripted DeploymentAdapter for tests: fixed region and installer, observation answers taken
// in order (the last one repeats), and per-component step answers with the activities each step
// reports first. Records every call.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orchestrator/deployment/deployment_adapter.hpp"

namespace telvo::test {

class FakeDeploymentAdapter : public orchestrator::DeploymentAdapter {
 public:
  using Observations = Result<std::vector<orchestrator::DeploymentObservation>, std::string>;

  orchestrator::DownloadRegion region = orchestrator::DownloadRegion::other;
  std::vector<Observations> observation_answers{Observations(std::vector<orchestrator::DeploymentObservation>{})};
  std::optional<orchestrator::DeploymentInstaller> installer;
  // Per component: the activities a step reports, then its answer (none when absent).
  std::map<std::string, std::vector<orchestrator::DeploymentActivity>> step_activities;
  std::map<std::string, std::optional<std::string>> step_answers;
  // Runs inside a step after its activities (for instance to request a cancellation).
  std::function<void(const orchestrator::DeploymentStep&)> during_step;

  std::vector<std::string> calls;

  orchestrator::DownloadRegion detect_download_region() override {
    log("region");
    return region;
  }
  Observations observe_deployment_environment(const orchestrator::DeploymentIntent&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.push_back("observe");
    const std::size_t i = std::min(observed_, observation_answers.size() - 1);
    ++observed_;
    return observation_answers[i];
  }
  std::optional<orchestrator::DeploymentInstaller> resolve_deployment_installer(
      const orchestrator::DeploymentIntent&) override {
    log("installer");
    return installer;
  }
  std::optional<std::string> run_deployment_action(const orchestrator::DeploymentIntent&, orchestrator::DeploymentAction,
                                                   const std::optional<orchestrator::DeploymentInstaller>&,
                                                   orchestrator::DeploymentActivitySink&) override {
    log("action");
    return std::string("telvo.deployment.action_refused");
  }
  std::optional<std::string> run_deployment_step(const orchestrator::DeploymentIntent&,
                                                 const orchestrator::DeploymentStep& step,
                                                 const std::optional<orchestrator::DeploymentInstaller>&,
                                                 orchestrator::DeploymentActivitySink& sink) override {
    log("step:" + step.component);
    for (const orchestrator::DeploymentActivity& activity : step_activities[step.component]) {
      if (auto code = sink.report_activity_by_value(activity)) return code;
    }
    if (during_step) during_step(step);
    return step_answers[step.component];
  }

 private:
  void log(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::size_t observed_ = 0;
};

}  // namespace telvo::test
