// Snapshots of the play side: the state of a play session on one route with the play-side
// programs it needs, and what the game window observer sees. The play session service and the
// window observer fill them; the environment routes answer with them.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "orchestrator/network_records.hpp"

namespace telvo::project_manager {

// The play route has the network check's spellings: one enumeration.
using PlayRoute = orchestrator::NetworkRoute;

struct SoftwareFact {
  std::string component;  // "steam", "vrchat", "steamvr", "pico_runtime"
  std::string presence;   // "verified", "unusable", "missing", "unknown"
  bool running = false;
  bool owned = false;
  friend bool operator==(const SoftwareFact&, const SoftwareFact&) = default;
};
TELVO_JSON_DECLARE_RECORD(SoftwareFact);

struct PlaySnapshot {
  std::string schema_version = "telvo.play-session/v0.2";
  std::string captured_at;
  PlayRoute route = PlayRoute::desktop_play;
  std::string state = "idle";  // idle, starting, running, stopping, finished, attention
  bool can_stop = false;
  std::optional<std::string> issue;
  std::vector<SoftwareFact> software;
  friend bool operator==(const PlaySnapshot&, const PlaySnapshot&) = default;
};
TELVO_JSON_DECLARE_RECORD(PlaySnapshot);

struct RectPhysical {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const RectPhysical&, const RectPhysical&) = default;
};
TELVO_JSON_DECLARE_RECORD(RectPhysical);

struct GameWindowFacts {
  std::string session_id;  // "<pid>:<window handle>", both decimal
  RectPhysical rect_physical;
  bool minimized = false;
  bool foreground = false;
  friend bool operator==(const GameWindowFacts&, const GameWindowFacts&) = default;
};
TELVO_JSON_DECLARE_RECORD(GameWindowFacts);

enum class GameWindowState : std::uint8_t { absent, waiting, ready };
TELVO_JSON_DECLARE_ENUM(GameWindowState);

// `window` is there exactly when the state is ready.
struct GameWindowObservationV01 {
  std::string schema_version = "telvo.game-window-observe/v0.1";
  std::string captured_at;
  GameWindowState state = GameWindowState::absent;
  std::optional<GameWindowFacts> window;
  friend bool operator==(const GameWindowObservationV01&, const GameWindowObservationV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(GameWindowObservationV01);

}  // namespace telvo::project_manager
