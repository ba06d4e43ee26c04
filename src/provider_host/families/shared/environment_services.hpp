// The environment and tools service and the terms service as the environment and terms parts
// build them at start-up: the environment detection's reader, the tool hand-offs, the manager
// application scan, the deployment service over the system deployment adapter (its tasks on the
// environment runtime) and the play session control; and the terms service over the library
// database, its refresh tasks on the acquisition runtime.
//
// Built once on the start-up thread; the services they hold carry their own locks.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/diagnostics.hpp"
#include "core/time.hpp"
#include "orchestrator/environment/environment_probe.hpp"
#include "orchestrator/tool_snapshots.hpp"
#include "provider_host/routing/host_inputs.hpp"

namespace telvo::orchestrator {
struct DeploymentService;
struct EnvironmentReader;
class TaskRuntime;
}  // namespace telvo::orchestrator
namespace telvo::acquisition {
struct TermsService;
}
namespace telvo::project_manager {
class PlaySessionControl;
}

namespace telvo::provider_host {

struct ToolTables;

struct EnvironmentToolsService {
  std::shared_ptr<orchestrator::EnvironmentReader> reader;
  std::shared_ptr<ToolTables> tools;
  std::function<orchestrator::ManagerApps()> inspect_manager_apps;
  std::shared_ptr<orchestrator::DeploymentService> deployment;
};

// The manager application scan of the environment and tools service, as a part the manager apps
// family asks for.
struct ManagerAppsScan {
  std::function<orchestrator::ManagerApps()> inspect;
};

// The line of a download client that cannot be made ("{...}" filled in, core/line_text.hpp).
inline constexpr std::string_view kNoDownloadClient = "TELVO provider: no download client for {purpose} ({error})";

// The environment detection's settings from the start-up's: the user's environment, the
// registry and the editors root.
orchestrator::EnvironmentProbeInputs environment_probe_inputs(const EnvironmentSettings& settings);

// Never fails: a part that cannot be built (the download client) is reported to `diagnostics`
// and the service is built without it.
EnvironmentToolsService build_environment_tools_service(const EnvironmentSettings& settings,
                                                        std::shared_ptr<orchestrator::TaskRuntime> runtime,
                                                        std::shared_ptr<core::Clock> clock,
                                                        std::shared_ptr<platform::KillOnCloseJob> job,
                                                        const core::DiagnosticSink& diagnostics);

// The play session control over this machine's play programs (detected with the settings'
// registry and editors root, the user's environment and the process table), which starts the
// play programs in `job`.
std::shared_ptr<project_manager::PlaySessionControl> build_play_session_control(
    const EnvironmentSettings& settings, std::shared_ptr<const core::Clock> clock,
    std::shared_ptr<platform::KillOnCloseJob> job);

// None when the download client cannot be made (reported to `diagnostics`).
std::shared_ptr<acquisition::TermsService> build_terms_service(std::shared_ptr<bdl_store::BdlStore> library,
                                                               std::shared_ptr<orchestrator::TaskRuntime> runtime,
                                                               std::shared_ptr<core::Clock> clock,
                                                               const core::DiagnosticSink& diagnostics);

}  // namespace telvo::provider_host
