// Opening, waiting for and focusing the fake editor's window on an X display (Linux).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include "platform/kill_on_close_job.hpp"
#include "platform/window_focus.hpp"
#include "support/job_process_runner.hpp"
#include "support/test_os.hpp"
#include "unity_bridge/editor_session.hpp"
#include "unity_bridge/fake_unity.hpp"

namespace telvo::unity_bridge {
namespace {

// An Xvfb server on a display of its own for the life of the test.
struct Xvfb {
  std::shared_ptr<platform::KillOnCloseJob> job = ::telvo::testing::shared_job();
  int pid = -1;
  std::string display;
  Xvfb() {
    int number = 200 + static_cast<int>(::getpid() % 700);
    display = ":" + std::to_string(number);
    platform::SpawnRequest request;
    request.program = "Xvfb";
    request.arguments = {display, "-nolisten", "tcp", "-screen", "0", "640x480x24"};
    request.environment = {"PATH=/usr/bin:/bin"};
    auto spawned = job->spawn(request);
    if (!spawned) return;
    pid = *spawned;
    // Ready once its socket accepts a connection: a socket file left by an earlier server on the
    // same number exists before this one listens.
    const std::string socket_path = "/tmp/.X11-unix/X" + std::to_string(number);
    for (int i = 0; i < 1000; ++i) {
      if (accepts_connection(socket_path)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  static bool accepts_connection(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
  }
  ~Xvfb() {
    if (pid > 0) {
      ::telvo::testing::kill_process(pid);
      (void)job->wait(pid);
    }
  }
};

TEST(EditorSessionUnderXvfb, OpenWaitAndFocus) {
  Xvfb x;
  ASSERT_GT(x.pid, 0);
  ::telvo::testing::set_env("DISPLAY", x.display.c_str());
  for (bool iconic : {false, true}) {
    SCOPED_TRACE(iconic ? "iconified window" : "mapped window");
    testing::FakeUnityWorld world;
    world.scenario(std::string(R"({"handshakeDelayMs":100,"iconic":)") + (iconic ? "true" : "false") + "}");
    EditorSession session = new_editor_session_state();
    auto none = check_editor_handshake(session, world.project);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    auto pid = open_project_in_editor(session, world.editor, world.project);
    ASSERT_TRUE(pid.has_value()) << pid.error().to_string();
    auto hs = wait_for_editor_handshake(session, world.project, std::chrono::seconds(60));
    ASSERT_TRUE(hs.has_value()) << hs.error().to_string();
    EXPECT_EQ(hs->pid, *pid);
    EXPECT_TRUE(focus_editor_window(session, *pid).has_value());
    ::telvo::testing::kill_process(*pid);
    // Reaped, so it does not linger as a live-looking zombie; its handshake now reads as none.
    for (int i = 0; i < 1000 && telvo::testing::process_running(*pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(telvo::testing::process_running(*pid));
    auto stale = check_editor_handshake(session, world.project);
    ASSERT_TRUE(stale.has_value());
    EXPECT_FALSE(stale->has_value());
  }
  // A process without a window, and a display that cannot be reached.
  EXPECT_EQ(platform::bring_process_window_to_front(static_cast<std::uint32_t>(::getpid()), x.display),
            platform::FocusOutcome::window_not_found);
  EXPECT_EQ(platform::bring_process_window_to_front(1, std::string(":7999")), platform::FocusOutcome::denied);
  ::telvo::testing::unset_env("DISPLAY");
  auto focused = focus_editor_window(new_editor_session_state(), 1);
  ASSERT_FALSE(focused.has_value());
  EXPECT_EQ(focused.error(), FocusError::os_denied_foreground);
}

}  // namespace
}  // namespace telvo::unity_bridge
