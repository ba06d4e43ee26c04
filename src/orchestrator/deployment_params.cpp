#include "orchestrator/deployment_params.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(ScenarioConnection, "usb", "wifi")
TELVO_JSON_ENUM(PlayPlatformId, "vrchat", "chilloutvr", "reborn")
TELVO_JSON_ENUM(PlayDeviceId, "pc", "pico", "quest", "steam-frame", "vive-standalone", "vive-wired", "index", "psvr2",
                "bigscreen", "pimax", "varjo", "meganex", "rift-s", "wmr", "other-headset")
TELVO_JSON_ENUM(PlayConnectionId, "pico-connect", "standalone", "quest-link", "steam-link", "virtual-desktop", "alvr",
                "steam-frame", "vive-hub", "steamvr-direct", "psvr2-app", "bigscreen-driver", "pimax-play",
                "varjo-base", "meganex-configurator", "rift-app", "wmr-steamvr", "steamvr-other")

TELVO_JSON_RECORD(ExecuteParams, "ExecuteParams", refuse_unknown,
                  field<&R::intent>("intent"),
                  field<&R::confirmed_digest>("confirmedDigest"))

TELVO_JSON_RECORD(PlanParams, "PlanParams", refuse_unknown,
                  field<&R::intent>("intent"))

TELVO_JSON_RECORD(ScenarioSopParams, "ScenarioSopParams", refuse_unknown,
                  field<&R::scenario>("scenario"),
                  field<&R::connection>("connection"))

TELVO_JSON_RECORD(PlaySetupSelection, "PlaySetupSelection", refuse_unknown,
                  field<&R::platform>("platform"),
                  field<&R::device>("device"),
                  field<&R::connection>("connection"))

}  // namespace telvo::orchestrator
