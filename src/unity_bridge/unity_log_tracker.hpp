// Follows the editor's log of a Kelm production run and turns what it gained into a
// UnityProgress reading: the stage Unity is in (packages, importing, compiling, the bridge, the
// previews, finishing), the asset imports counted against an expected total, and the time of the
// last log activity. The previews folder and the result file the editor package leaves behind
// move the stage on too.
//
// One tracker per bridge command; not thread-safe (the caller polls it under its own lock). The
// tracker never blocks and never fails: a missing or unreadable log yields no news.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "orchestrator/kelm_production/unity_progress.hpp"

namespace telvo::unity_bridge {

// Longest unfinished last line kept between two polls.
inline constexpr std::size_t kUnityLogPendingLineLimit = 65'536;
// Most bytes read from the log in one poll.
inline constexpr std::size_t kUnityLogReadLimit = 4'194'304;

struct UnityLogTracker {
  std::filesystem::path log_file;
  std::filesystem::path previews_folder;
  std::filesystem::path result_file;
  std::string pending_line;
  std::string last_activity;
  std::optional<std::uint32_t> expected_assets;
  std::uint32_t imported_assets = 0;
  orchestrator::UnityStage stage = orchestrator::UnityStage::starting;
  std::uint64_t read_offset = 0;
  std::shared_ptr<const core::Clock> clock;
};

// The tracker of command `command_id` in the project at `project_root`; touches no file.
UnityLogTracker new_unity_log_tracker(const std::filesystem::path& project_root,
                                      std::string_view command_id,
                                      std::optional<std::uint32_t> expected_assets,
                                      std::shared_ptr<const core::Clock> clock);

// Reads what the log gained since the last call and returns the current reading.
orchestrator::UnityProgress track_unity_log_progress(UnityLogTracker& tracker);

// Applies one log line to the imported-asset count and the stage.
void parse_unity_log_line(std::uint32_t& imported_assets, orchestrator::UnityStage& stage,
                          std::string_view line);

}  // namespace telvo::unity_bridge
