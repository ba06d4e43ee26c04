#include "project_manager/play/game_window.hpp"

#include <algorithm>

#include "core/ascii.hpp"

namespace telvo::project_manager {

bool is_vrchat_image_name(std::string_view name) {
  constexpr std::string_view kName = "vrchat.exe";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    c = core::ascii_lower(c);
    if (c != kName[i]) return false;
  }
  return true;
}

std::optional<WindowRecord> pick_game_window(const std::vector<WindowRecord>& candidates) {
  std::optional<WindowRecord> best;
  for (const WindowRecord& w : candidates) {
    const std::int64_t area = static_cast<std::int64_t>(w.width) * w.height;
    if (!best) {
      best = w;
      continue;
    }
    const std::int64_t best_area = static_cast<std::int64_t>(best->width) * best->height;
    if (area > best_area || (area == best_area && w.handle < best->handle)) best = w;
  }
  return best;
}

Result<GameWindowObservationV01, std::string> observe_game_window(GameWindowProbe& probe, const core::Clock& clock) {
  auto pids = probe.list_desktop_processes();
  if (!pids) return unexpected(std::move(pids).error());
  GameWindowObservationV01 observation;
  auto is_game = [&](std::uint32_t pid) { return std::find(pids->begin(), pids->end(), pid) != pids->end(); };
  if (!pids->empty()) {
    auto windows = probe.list_desktop_windows();
    if (!windows) return unexpected(std::move(windows).error());
    std::vector<WindowRecord> candidates;
    for (const WindowRecord& w : *windows) {
      if (is_game(w.process_id) && w.visible && !w.tool_window && w.width > 0 && w.height > 0) candidates.push_back(w);
    }
    observation.state = GameWindowState::waiting;
    if (const std::optional<WindowRecord> chosen = pick_game_window(candidates)) {
      const std::optional<std::uint32_t> foreground = probe.foreground_process_id();
      observation.state = GameWindowState::ready;
      observation.window = GameWindowFacts{std::to_string(chosen->process_id) + ":" + std::to_string(chosen->handle),
                                           RectPhysical{chosen->x, chosen->y, chosen->width, chosen->height},
                                           chosen->minimized, foreground && is_game(*foreground)};
    }
  }
  observation.captured_at = clock.now_timestamp();
  return observation;
}

Result<std::vector<std::uint32_t>, std::string> SystemGameWindowProbe::list_desktop_processes() {
  auto listed = table_->list_process_names();
  if (!listed) return unexpected(listed.error().message);
  std::vector<std::uint32_t> pids;
  for (const platform::ProcessName& entry : *listed) {
    if (is_vrchat_image_name(entry.image_name)) pids.push_back(entry.process_id);
  }
  return pids;
}

Result<std::vector<WindowRecord>, std::string> SystemGameWindowProbe::list_desktop_windows() {
  auto windows = platform::list_top_level_windows(display_);
  if (!windows) return unexpected(std::string("no display"));
  return std::move(*windows);
}

std::optional<std::uint32_t> SystemGameWindowProbe::foreground_process_id() {
  return platform::active_window_process(display_);
}

}  // namespace telvo::project_manager
