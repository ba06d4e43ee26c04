// Deployment planning: from an intent and what the adapter sees on the machine, one step per
// piece of software that the purposes need (the installer catalogue, in a fixed order), then one
// per tool, each retained, installed by the system, or left to the user with its official page;
// the plan's digest ties an execution to the plan the user confirmed. Planning changes nothing.
//
// DeploymentService is built once at start-up and shared; planning keeps no state and may run on
// several threads at once.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "orchestrator/deployment/deployment_adapter.hpp"
#include "orchestrator/deployment_records.hpp"

namespace telvo::orchestrator {

class TaskRuntime;

inline constexpr std::string_view kHubFallbackUrl = "unityhub://2022.3.22f1/887be4894c44";

// The deployment side of the environment service: the shared adapter, the runtime that runs
// deployment tasks and the one process-wide busy flag (false at creation).
struct DeploymentService {
  std::shared_ptr<DeploymentAdapter> adapter;
  std::shared_ptr<TaskRuntime> runtime;
  std::shared_ptr<std::atomic<bool>> busy;
};

std::shared_ptr<DeploymentService> new_deployment_service(std::shared_ptr<DeploymentAdapter> adapter,
                                                          std::shared_ptr<TaskRuntime> runtime);

// One entry of the installer catalogue: the component and its official page.
struct CatalogueEntry {
  std::string_view component;
  std::string_view official_page;
};

// The catalogue of the intent's purposes in plan order, each component once.
std::vector<CatalogueEntry> deployment_catalogue(const DeploymentIntent& intent,
                                                 const std::optional<DeploymentInstaller>& installer);

// The official page of a community tool; empty while its address is not configured.
std::string_view deployment_tool_page(DeploymentTool tool);

EditorDownloadPolicy new_editor_download_policy(DownloadRegion region, bool use_mirrors);

// The plan of `intent` over the given observations, installer answer and region; pure.
Result<DeploymentPlan, std::string> build_deployment_plan(const DeploymentIntent& intent,
                                                          const std::vector<DeploymentObservation>& observations,
                                                          const std::optional<DeploymentInstaller>& installer,
                                                          DownloadRegion region);

// Asks the adapter (region only for avatar purposes, then the observations, then the installer)
// and builds the plan.
Result<DeploymentPlan, std::string> compute_deployment_plan(DeploymentAdapter& adapter, const DeploymentIntent& intent);

// The intent check, then compute_deployment_plan with the service's adapter.
Result<DeploymentPlan, std::string> plan_deployment(const DeploymentService& service, const DeploymentIntent& intent);

}  // namespace telvo::orchestrator
