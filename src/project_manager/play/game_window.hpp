// The game window observation: whether VRChat runs on this desktop, whether it shows a usable
// window, where the largest such window lies and whether VRChat has the foreground, as the
// document "telvo.game-window-observe/v0.1". Nothing is kept between calls.
//
// The probe and the observation keep no state; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "platform/process_table.hpp"
#include "platform/window_focus.hpp"
#include "project_manager/play_records.hpp"

namespace telvo::project_manager {

using platform::WindowRecord;

class GameWindowProbe {
 public:
  virtual ~GameWindowProbe() = default;
  // The running VRChat processes; an error text when the process list cannot be read.
  virtual Result<std::vector<std::uint32_t>, std::string> list_desktop_processes() = 0;
  // Every top-level window in enumeration order; an error text when none can be listed.
  virtual Result<std::vector<WindowRecord>, std::string> list_desktop_windows() = 0;
  virtual std::optional<std::uint32_t> foreground_process_id() = 0;
};

// "VRChat.exe" in any ASCII letter case, nothing more.
bool is_vrchat_image_name(std::string_view name);

// The candidate with the largest area, the smaller handle among equal areas; none without one.
std::optional<WindowRecord> pick_game_window(const std::vector<WindowRecord>& candidates);

Result<GameWindowObservationV01, std::string> observe_game_window(GameWindowProbe& probe, const core::Clock& clock);

// The desktop of this machine through platform/window_focus.hpp: VRChat processes from the
// process table, the top-level windows and the foreground window's process. Windows: the
// windows EnumWindows lists, in physical pixels (the process is made per-monitor DPI aware
// before the first listing). Linux: windows and the active window over X11, whose geometry is
// already in pixels; a Proton process is named by its Windows program.
class SystemGameWindowProbe final : public GameWindowProbe {
 public:
  SystemGameWindowProbe(std::shared_ptr<const platform::ProcessTable> table, std::optional<std::string> display = {})
      : table_(std::move(table)), display_(std::move(display)) {}
  Result<std::vector<std::uint32_t>, std::string> list_desktop_processes() override;
  Result<std::vector<WindowRecord>, std::string> list_desktop_windows() override;
  std::optional<std::uint32_t> foreground_process_id() override;

 private:
  std::shared_ptr<const platform::ProcessTable> table_;
  std::optional<std::string> display_;
};

}  // namespace telvo::project_manager
