// Parameters of the deployment and scenario methods: the plan and execute requests around a
// DeploymentIntent, and the two ways of asking for the play set-up guidance (a scenario, or the
// platform, device and connection route the user picked). Read only; every record refuses keys
// it does not declare.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"
#include "orchestrator/deployment_records.hpp"

namespace telvo::orchestrator {

enum class ScenarioConnection : std::uint8_t { usb, wifi };
TELVO_JSON_DECLARE_ENUM(ScenarioConnection);

enum class PlayPlatformId : std::uint8_t { vrchat, chilloutvr, reborn };
TELVO_JSON_DECLARE_ENUM(PlayPlatformId);

enum class PlayDeviceId : std::uint8_t {
  pc,
  pico,
  quest,
  steam_frame,
  vive_standalone,
  vive_wired,
  index,
  psvr2,
  bigscreen,
  pimax,
  varjo,
  meganex,
  rift_s,
  wmr,
  other_headset,
};
TELVO_JSON_DECLARE_ENUM(PlayDeviceId);

enum class PlayConnectionId : std::uint8_t {
  pico_connect,
  standalone,
  quest_link,
  steam_link,
  virtual_desktop,
  alvr,
  steam_frame,
  vive_hub,
  steamvr_direct,
  psvr2_app,
  bigscreen_driver,
  pimax_play,
  varjo_base,
  meganex_configurator,
  rift_app,
  wmr_steamvr,
  steamvr_other,
};
TELVO_JSON_DECLARE_ENUM(PlayConnectionId);

// "environment.executeDeployment"; the digest is checked by the execution, not here.
struct ExecuteParams {
  DeploymentIntent intent;
  std::string confirmed_digest;
  friend bool operator==(const ExecuteParams&, const ExecuteParams&) = default;
};
TELVO_JSON_DECLARE_RECORD(ExecuteParams);

// "environment.planDeployment".
struct PlanParams {
  DeploymentIntent intent;
  friend bool operator==(const PlanParams&, const PlanParams&) = default;
};
TELVO_JSON_DECLARE_RECORD(PlanParams);

// The `scenario` of "environment.getScenarioSop" in its 0.1 form.
struct ScenarioSopParams {
  DeploymentPurpose scenario = DeploymentPurpose::desktop_play;
  std::optional<ScenarioConnection> connection;
  friend bool operator==(const ScenarioSopParams&, const ScenarioSopParams&) = default;
};
TELVO_JSON_DECLARE_RECORD(ScenarioSopParams);

// The `selection` of "environment.getScenarioSop" in its 0.2 form.
struct PlaySetupSelection {
  PlayPlatformId platform = PlayPlatformId::vrchat;
  PlayDeviceId device = PlayDeviceId::pc;
  std::optional<PlayConnectionId> connection;
  friend bool operator==(const PlaySetupSelection&, const PlaySetupSelection&) = default;
};
TELVO_JSON_DECLARE_RECORD(PlaySetupSelection);

}  // namespace telvo::orchestrator
