// The tool tables of the environment and tools service: one live hand-off per tool id, for the
// community tools installed by their own installers and for the tools delivered by Steam. The
// tool routes look a tool up by its exact id and drive its hand-off.
//
// Built once at start-up (build_tool_tables) and shared; the maps are read-only afterwards and
// each hand-off carries its own lock, so any thread may use them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/time.hpp"
#include "orchestrator/environment/environment_probe.hpp"
#include "orchestrator/environment/tool_handoff.hpp"
#include "platform/environment.hpp"

namespace telvo::provider_host {

struct ToolTables {
  std::map<std::string, std::shared_ptr<orchestrator::InstallerToolHandoff>, std::less<>> installer;
  std::map<std::string, std::shared_ptr<orchestrator::ExternalToolHandoff>, std::less<>> connection;
};

// One hand-off per built-in tool descriptor: installer tools over their installed-tool detection
// (the registry and well-known folders of `env`), connection tools over the Steam client found at
// start-up. Both watch the system's process table, close windows over X11 and start programs
// detached.
std::shared_ptr<ToolTables> build_tool_tables(const orchestrator::EnvironmentProbe& probe, const platform::EnvLookup& env,
                                              const std::optional<std::filesystem::path>& steam_program,
                                              std::shared_ptr<const core::Clock> clock);

}  // namespace telvo::provider_host
