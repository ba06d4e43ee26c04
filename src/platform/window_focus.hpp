// Bringing a process's window to the front, and asking a process's windows to close, over X11.
//
// The window is the first top-level client window whose `_NET_WM_PID` is the process id and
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

namespace telvo::platform {

enum class FocusOutcome : std::uint8_t { focused, window_not_found, denied };

// `display`: the X display to use; absent means this process's DISPLAY.
FocusOutcome bring_process_window_to_front(std::uint32_t pid, const std::optional<std::string>& display = {});

// Sends the close request (WM_DELETE_WINDOW) to every top-level client window whose
// `_NET_WM_PID` is the process id; the process itself is never ended. The number of windows
// asked, or none when no display is reachable.
std::optional<std::size_t> close_process_windows(std::uint32_t pid, const std::optional<std::string>& display = {});

}  // namespace telvo::platform
