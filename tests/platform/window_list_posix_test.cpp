#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/detached_process.hpp"
#include "platform/graceful_close.hpp"
#include "platform/window_focus.hpp"
#include "support/test_os.hpp"

namespace telvo::platform {
namespace {

// An Xvfb server on a display of its own for the life of the test, ended by SIGTERM.
struct Xvfb {
  std::uint32_t pid = 0;
  std::string display;
  Display* client = nullptr;
  Xvfb() {
    const int number = 300 + static_cast<int>(::getpid() % 600);
    display = ":" + std::to_string(number);
    auto started = launch_detached("/usr/bin/Xvfb", {display, "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, {});
    if (!started) return;
    pid = *started;
    for (int i = 0; i < 2000 && client == nullptr && telvo::testing::process_running(pid); ++i) {
      client = XOpenDisplay(display.c_str());
      if (client == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Xvfb() {
    if (client != nullptr) XCloseDisplay(client);
    const ProcProcessTable table;
    if (auto identity = table.read_process_identity(pid)) (void)request_process_termination(table, *identity);
  }
  Window window(int x, int y, unsigned w, unsigned h, unsigned long owner, bool map) {
    Window win = XCreateSimpleWindow(client, DefaultRootWindow(client), x, y, w, h, 0, 0, 0);
    XChangeProperty(client, win, XInternAtom(client, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&owner), 1);
    if (map) XMapWindow(client, win);
    return win;
  }
};

TEST(WindowList, TopLevelWindowsUnderXvfb) {
  Xvfb x;
  ASSERT_NE(x.client, nullptr) << "Xvfb did not start";
  const Window game = x.window(-40, 30, 320, 200, 4242, true);
  const Window tool = x.window(5, 6, 50, 60, 4242, true);
  Atom utility = XInternAtom(x.client, "_NET_WM_WINDOW_TYPE_UTILITY", False);
  XChangeProperty(x.client, tool, XInternAtom(x.client, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&utility), 1);
  const Window unmapped = x.window(0, 0, 10, 10, 77, false);
  XChangeProperty(x.client, DefaultRootWindow(x.client), XInternAtom(x.client, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                  32, PropModeReplace, reinterpret_cast<const unsigned char*>(&game), 1);
  XSync(x.client, False);

  auto windows = list_top_level_windows(x.display);
  ASSERT_TRUE(windows.has_value());
  ASSERT_EQ(windows->size(), 3u);
  EXPECT_EQ((*windows)[0], (WindowRecord{-40, 30, 320, 200, game, 4242, true, false, false}));
  EXPECT_TRUE((*windows)[1].tool_window);
  EXPECT_EQ((*windows)[1].handle, tool);
  EXPECT_FALSE((*windows)[2].visible);
  EXPECT_EQ((*windows)[2].handle, unmapped);
  EXPECT_EQ(active_window_process(x.display), 4242u);
  EXPECT_FALSE(list_top_level_windows(std::string(":9999")).has_value());
}

}  // namespace
}  // namespace telvo::platform
