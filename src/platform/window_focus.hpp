// Bringing a process's window to the front, and asking a process's windows to close.
//
// Windows: the top-level windows as EnumWindows lists them. The window brought to the front is
// the first visible one of the process (restored first when minimised) and SetForegroundWindow
// decides; the close request is WM_CLOSE; rectangles are physical pixels (the process becomes
// per-monitor DPI aware on the first listing). The display arguments are X11's and unused.
//
// Linux stand-in, over X11: the window is the first top-level client window whose `_NET_WM_PID` is the process id and
// that is viewable or iconified; an iconified or unmapped one is mapped and raised first. With a
// window manager the window is activated through `_NET_ACTIVE_WINDOW`, without one it is raised
// and given the input focus directly. No reachable display (none named, Wayland only) counts as
// the system refusing.
//
// Each call opens and closes its own display connection; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telvo::platform {

enum class FocusOutcome : std::uint8_t { focused, window_not_found, denied };

// `display`: the X display to use; absent means this process's DISPLAY.
FocusOutcome bring_process_window_to_front(std::uint32_t pid, const std::optional<std::string>& display = {});

// Sends the close request (WM_DELETE_WINDOW) to every top-level client window whose
// `_NET_WM_PID` is the process id; the process itself is never ended. The number of windows
// asked, or none when no display is reachable.
std::optional<std::size_t> close_process_windows(std::uint32_t pid, const std::optional<std::string>& display = {});

// One top-level client window as the game window observer reads it: root-relative geometry in
// pixels (X11 has no DPI scaling of its own), its `_NET_WM_PID`, whether it is shown (viewable,
// or iconified: a minimised window counts as shown), minimised (`_NET_WM_STATE_HIDDEN` or
// iconic) and a tool window (`_NET_WM_WINDOW_TYPE` utility or toolbar).
struct WindowRecord {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint64_t handle = 0;
  std::uint32_t process_id = 0;
  bool visible = false;
  bool minimized = false;
  bool tool_window = false;
  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

// The client windows (`_NET_CLIENT_LIST`, else the root's children) that carry a process id, in
// that order; windows whose geometry cannot be read are left out. None when no display is
// reachable.
std::optional<std::vector<WindowRecord>> list_top_level_windows(const std::optional<std::string>& display = {});

// The process owning `_NET_ACTIVE_WINDOW`; none without one, without its `_NET_WM_PID`, or without
// a display.
std::optional<std::uint32_t> active_window_process(const std::optional<std::string>& display = {});

}  // namespace telvo::platform
