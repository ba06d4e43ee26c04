// The fake editor's window, kept apart from the rest because the X11 headers define macros
// (Bool, Status, ...) that clash with ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>

#include "fake_os.hpp"

namespace fake {

// Iconic: left unmapped and marked iconified, as a window manager marks a minimised window.
void open_window(bool iconic) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return;
  Display* d = XOpenDisplay(name);
  if (d == nullptr) return;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 200, 0, 0, 0);
  unsigned long pid = static_cast<unsigned long>(::getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  if (iconic) {
    Atom wm_state = XInternAtom(d, "WM_STATE", False);
    unsigned long state[2] = {IconicState, None};
    XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
  } else {
    XMapWindow(d, w);
  }
  XSync(d, False);
  // The connection stays open for the life of the process, which keeps the window.
}

}  // namespace fake
