// The windows of the Windows desktop: the top-level windows as EnumWindows lists them, their
// owners (GetWindowThreadProcessId), state and rectangles; the display argument is X11's and
// unused here.
#include "platform/window_focus.hpp"

#include "core/windows_api_win32.hpp"

#include <mutex>

namespace telvo::platform {
namespace {

std::uint32_t owner_of(HWND window) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  return pid;
}

// The top-level windows in enumeration order; none when the enumeration fails.
std::optional<std::vector<HWND>> top_level_windows() {
  std::vector<HWND> windows;
  ::SetLastError(ERROR_SUCCESS);
  const BOOL listed = ::EnumWindows(
      [](HWND window, LPARAM out) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(out)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  if (!listed && ::GetLastError() != ERROR_SUCCESS) return std::nullopt;
  return windows;
}

// Rectangles in physical pixels from here on: the process becomes per-monitor DPI aware (version
// 2) once, whatever the outcome.
void become_dpi_aware_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return;
    const auto set_context = reinterpret_cast<SetContext>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (set_context != nullptr) set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)));
  });
}

}  // namespace

FocusOutcome bring_process_window_to_front(std::uint32_t pid, const std::optional<std::string>&) {
  const auto windows = top_level_windows();
  if (!windows) return FocusOutcome::window_not_found;
  for (HWND window : *windows) {
    if (owner_of(window) != pid || !::IsWindowVisible(window)) continue;
    if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
    return ::SetForegroundWindow(window) ? FocusOutcome::focused : FocusOutcome::denied;
  }
  return FocusOutcome::window_not_found;
}

std::optional<std::size_t> close_process_windows(std::uint32_t pid, const std::optional<std::string>&) {
  const auto windows = top_level_windows();
  if (!windows) return std::nullopt;
  std::size_t asked = 0;
  for (HWND window : *windows) {
    if (owner_of(window) == pid && ::PostMessageW(window, WM_CLOSE, 0, 0)) ++asked;
  }
  return asked;
}

std::optional<std::vector<WindowRecord>> list_top_level_windows(const std::optional<std::string>&) {
  become_dpi_aware_once();
  const auto windows = top_level_windows();
  if (!windows) return std::nullopt;
  std::vector<WindowRecord> records;
  for (HWND window : *windows) {
    RECT rect{};
    const std::uint32_t pid = owner_of(window);
    if (pid == 0 || !::GetWindowRect(window, &rect)) continue;
    WindowRecord record;
    record.x = rect.left;
    record.y = rect.top;
    record.width = rect.right - rect.left;
    record.height = rect.bottom - rect.top;
    record.handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
    record.process_id = pid;
    record.visible = ::IsWindowVisible(window) != FALSE;
    record.minimized = ::IsIconic(window) != FALSE;
    record.tool_window = (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
    records.push_back(record);
  }
  return records;
}

std::optional<std::uint32_t> active_window_process(const std::optional<std::string>&) {
  const HWND foreground = ::GetForegroundWindow();
  if (foreground == nullptr) return std::nullopt;
  const std::uint32_t pid = owner_of(foreground);
  if (pid == 0) return std::nullopt;
  return pid;
}

}  // namespace telvo::platform
