#include "platform/window_focus.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/environment.hpp"

namespace telvo::platform {

namespace {

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

struct Connection {
  Display* display = nullptr;
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

// Opens the named display, else this process's DISPLAY, with X errors ignored; false when
// neither names one or it cannot be opened.
bool open_display(Connection& c, const std::optional<std::string>& display_name) {
  std::optional<std::string> name = display_name;
  if (!name) {
    name = system_environment()("DISPLAY");
    if (!name || name->empty()) return false;
  }
  c.display = XOpenDisplay(name->c_str());
  if (c.display == nullptr) return false;
  XSetErrorHandler(ignore_x_errors);
  return true;
}

// The 32-bit items of a window property, or none.
std::vector<unsigned long> property_items(Display* d, Window w, Atom property, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(d, w, property, 0, 65536, False, type, &actual_type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (format == 32) {
      auto* values = reinterpret_cast<unsigned long*>(data);
      items.assign(values, values + count);
    }
  }
  if (data != nullptr) XFree(data);
  return items;
}

// Top-level client windows: the window manager's client list when there is one, else the root's
// children.
std::vector<Window> client_windows(Display* d, Window root) {
  Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  auto listed = property_items(d, root, client_list, XA_WINDOW);
  if (!listed.empty()) return {listed.begin(), listed.end()};
  std::vector<Window> windows;
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, root, &root_return, &parent, &children, &n) != 0 && children != nullptr) {
    windows.assign(children, children + n);
  }
  if (children != nullptr) XFree(children);
  return windows;
}

bool has_window_manager(Display* d, Window root) {
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  return !property_items(d, root, check, XA_WINDOW).empty();
}

bool is_iconic(Display* d, Window w) {
  Atom wm_state = XInternAtom(d, "WM_STATE", False);
  auto state = property_items(d, w, wm_state, wm_state);
  return !state.empty() && state[0] == IconicState;
}

bool is_viewable(Display* d, Window w) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable;
}

}  // namespace

FocusOutcome bring_process_window_to_front(std::uint32_t pid, const std::optional<std::string>& display_name) {
  Connection c;
  if (!open_display(c, display_name)) return FocusOutcome::denied;
  Display* d = c.display;
  Window root = DefaultRootWindow(d);
  Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);

  Window chosen = 0;
  bool iconic = false;
  for (Window w : client_windows(d, root)) {
    auto owner = property_items(d, w, wm_pid, XA_CARDINAL);
    if (owner.empty() || owner[0] != pid) continue;
    if (is_viewable(d, w)) {
      chosen = w;
      break;
    }
    if (is_iconic(d, w)) {
      chosen = w;
      iconic = true;
      break;
    }
  }
  if (chosen == 0) return FocusOutcome::window_not_found;

  if (iconic || !is_viewable(d, chosen)) XMapRaised(d, chosen);
  if (has_window_manager(d, root)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = chosen;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the request is the user's
    event.xclient.data.l[1] = CurrentTime;
    if (XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event) == 0) {
      return FocusOutcome::denied;
    }
    XSync(d, False);
    return FocusOutcome::focused;
  }
  // Without a window manager a map takes effect at once; focus needs a viewable window.
  XSync(d, False);
  for (int i = 0; i < 100 && !is_viewable(d, chosen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!is_viewable(d, chosen)) return FocusOutcome::denied;
  XRaiseWindow(d, chosen);
  XSetInputFocus(d, chosen, RevertToParent, CurrentTime);
  XSync(d, False);
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(d, &focused, &revert);
  return focused == chosen ? FocusOutcome::focused : FocusOutcome::denied;
}

std::optional<std::size_t> close_process_windows(std::uint32_t pid, const std::optional<std::string>& display_name) {
  Connection c;
  if (!open_display(c, display_name)) return std::nullopt;
  Display* d = c.display;
  Window root = DefaultRootWindow(d);
  Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  std::size_t asked = 0;
  for (Window w : client_windows(d, root)) {
    auto owner = property_items(d, w, wm_pid, XA_CARDINAL);
    if (owner.empty() || owner[0] != pid) continue;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    if (XSendEvent(d, w, False, NoEventMask, &event) != 0) ++asked;
  }
  XSync(d, False);
  return asked;
}

}  // namespace telvo::platform

namespace telvo::platform {
namespace {

bool has_item(const std::vector<unsigned long>& items, Atom atom) {
  for (unsigned long item : items) {
    if (item == atom) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<WindowRecord>> list_top_level_windows(const std::optional<std::string>& display_name) {
  Connection c;
  if (!open_display(c, display_name)) return std::nullopt;
  Display* d = c.display;
  const Window root = DefaultRootWindow(d);
  const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  const Atom wm_state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  const Atom window_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom utility = XInternAtom(d, "_NET_WM_WINDOW_TYPE_UTILITY", False);
  const Atom toolbar = XInternAtom(d, "_NET_WM_WINDOW_TYPE_TOOLBAR", False);

  std::vector<WindowRecord> records;
  for (Window w : client_windows(d, root)) {
    const auto owner = property_items(d, w, wm_pid, XA_CARDINAL);
    if (owner.empty() || owner[0] == 0) continue;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, w, &attributes) == 0) continue;
    int x = 0, y = 0;
    Window child = 0;
    if (XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child) == 0) continue;
    WindowRecord record;
    record.x = x;
    record.y = y;
    record.width = attributes.width;
    record.height = attributes.height;
    record.handle = static_cast<std::uint64_t>(w);
    record.process_id = static_cast<std::uint32_t>(owner[0]);
    record.minimized = is_iconic(d, w) || has_item(property_items(d, w, wm_state, XA_ATOM), hidden);
    record.visible = attributes.map_state == IsViewable || record.minimized;
    const auto types = property_items(d, w, window_type, XA_ATOM);
    record.tool_window = has_item(types, utility) || has_item(types, toolbar);
    records.push_back(record);
  }
  return records;
}

std::optional<std::uint32_t> active_window_process(const std::optional<std::string>& display_name) {
  Connection c;
  if (!open_display(c, display_name)) return std::nullopt;
  Display* d = c.display;
  const auto active = property_items(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
  if (active.empty() || active[0] == 0) return std::nullopt;
  const auto owner = property_items(d, static_cast<Window>(active[0]), XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL);
  if (owner.empty() || owner[0] == 0) return std::nullopt;
  return static_cast<std::uint32_t>(owner[0]);
}

}  // namespace telvo::platform
