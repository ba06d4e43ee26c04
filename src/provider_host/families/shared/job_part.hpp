// The job part: with job execution settings (a provider data folder), the job document stores'
// folders (JobStoreFolders) that the "plan.", "record.", "inspection.", "recipe." and draft
// families read, what job runs and avatar inspections run in (JobRunContext), and with a
// project root the job store runtime. The families' rules over them are in
// provider_host/routing/serving_rules.hpp.
//
// Built on the start-up thread (add_job_part, in the order of the family list); read-only
// afterwards.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "provider_host/routing/host_inputs.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "unity_bridge/bridge_runner.hpp"

namespace telvo::provider_host {

// Where job runs and avatar inspections run: the batch bridge runner of the selected editor (an
// empty editor path when none is confirmed), the project named by TELVO_PROJECT_ROOT (empty when
// unset), the editor's version text and the editor selection start-up made. Whether the runs are
// served is the job_run and inspection_run rule (provider_host/routing/serving_rules.hpp).
struct JobRunContext {
  std::shared_ptr<unity_bridge::BridgeRunner> bridge_runner;
  std::filesystem::path project_root;
  std::string editor_version = "unknown";
  unity_bridge::JobEditorSelection editor_selection;
};

// The job stores' folders; none without the job part.
inline std::optional<JobStoreFolders> job_stores_of(const RouteFacilities& f) {
  const auto stores = f.part<JobStoreFolders>();
  return stores ? std::optional<JobStoreFolders>(*stores) : std::nullopt;
}

}  // namespace telvo::provider_host
