// The environment snapshot: every check of the environment detection once, one after another
// on the caller's thread, in a fixed order — 18 play-zone items, then 5 create-zone items — and
// the time of capture, taken after the last check. It never fails: each check turns its own
// problems into its item. Its duration is the sum of its checks (up to 30 s for the standalone
// VPM tool, up to 3 s for each network address that does not answer).
//
// The reader is built once at start-up and shared; reads keep no state of their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "orchestrator/environment/authoring_checks.hpp"
#include "orchestrator/environment/environment_probe.hpp"
#include "orchestrator/environment/system_facts.hpp"
#include "platform/free_space.hpp"
#include "platform/net_reach.hpp"
#include "platform/process_runner.hpp"

namespace telvo::orchestrator {

struct EnvironmentReader {
  EnvironmentProbe probe;
  std::shared_ptr<platform::ProcessRunner> runner;
  std::shared_ptr<const core::Clock> clock;
  std::shared_ptr<const ManagerSettingsSource> settings;
  std::shared_ptr<const platform::TcpConnector> connector;
  std::shared_ptr<const platform::FreeSpace> free_space;
  EmbeddedVpmLibrary embedded_vpm;
  LinuxSystemSources linux_sources;
};

struct EnvironmentSnapshot {
  std::vector<EnvironmentCheckItemV1> items;
  std::string captured_at;
};

EnvironmentSnapshot read_environment_snapshot(const EnvironmentReader& reader);
std::vector<EnvironmentCheckItemV1> read_environment_zone(const EnvironmentReader& reader, EnvironmentZone zone);

}  // namespace telvo::orchestrator
