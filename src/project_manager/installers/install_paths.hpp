// What every installer of the deployment shares: the rule by which a folder may be filled
// (check_install_location), the comparison of editor-root texts (windows_paths_equal), and the
// progress sink through which a step reports (the deployment's activity sink).
//
// Pure functions of their inputs and the file system at the moment of the call; any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "orchestrator/deployment/deployment_adapter.hpp"

namespace telvo::project_manager {

// The sink a step reports to: none goes on, a code (as a rule "telvo.deployment.cancelled") is
// returned by the step at once.
using DeploymentProgressSink = orchestrator::DeploymentActivitySink;

// True when `path` is absolute and it and each existing ancestor, read without following links,
// is a plain folder; missing items are skipped. A link anywhere on the way, a file in the way or
// an item that cannot be read refuses the folder.
bool check_install_location(const std::filesystem::path& path);

// Windows path texts ("C:/Unity/Editors/" and "c:\unity\editors"): "/" read as "\", trailing
// "\" removed, ASCII letters compared without case, everything else byte for byte. Texts of this
// system's own form (either beginning with "/") are equal only byte for byte once trailing "/"
// are removed.
bool windows_paths_equal(std::string_view a, std::string_view b);

}  // namespace telvo::project_manager
