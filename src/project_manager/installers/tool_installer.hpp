// The "install_official_tool" step: one of the four community tools from its pinned release, the
// vendor-installer shape with the tool's own rules: a pinned size and SHA-256 and an "MZ" head
// (no signer), user agent "TELVO-N2", redirects only to the code-hosting site's reviewed hosts
// (at most three), refused while the tool runs (checked again just before the run), and started
// with raised rights only where the descriptor says so. A descriptor without its download
// address, digest or size answers "telvo.deployment.installer_unavailable" without a request.
//
// Runs on the deployment step's thread, under the deployment mutex.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/tool_descriptors.hpp"
#include "platform/process_table.hpp"
#include "project_manager/installers/vendor_installer.hpp"

namespace telvo::project_manager {

struct ToolInstallerSetup {
  // The descriptor of a tool id; none for an unknown id.
  std::function<const orchestrator::OfficialToolDescriptor*(std::string_view)> find = orchestrator::find_official_tool;
  std::vector<std::string> redirect_hosts;  // the code-hosting site's hosts; empty: no redirect
  const platform::ProcessTable* processes = nullptr;  // none: nothing counts as running
};

// <root>/environment/official-tools/<id>/v<version>/<installer file>
std::filesystem::path tool_installer_path(const std::filesystem::path& provider_data_root,
                                          const orchestrator::OfficialToolDescriptor& tool);

// At most three addresses visited before this redirect, https, and one of `hosts` exactly.
bool check_tool_installer_redirect(const std::vector<std::string>& hosts, std::string_view target,
                                   std::size_t urls_visited);

// Some running process's image name, lower-cased, equals the tool's process name; false when the
// process list cannot be read.
bool tool_is_running(const platform::ProcessTable* processes, const orchestrator::OfficialToolDescriptor& tool);

std::optional<std::string> install_official_tool(const std::filesystem::path& provider_data_root,
                                                 std::string_view tool_id, const ToolInstallerSetup& setup,
                                                 const VendorInstallerTools& tools, DeploymentProgressSink& sink);

}  // namespace telvo::project_manager
