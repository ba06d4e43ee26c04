// The desktop's windows under Wine: the test program's child shows a window (Wine draws it on the
// X display of DISPLAY, Xvfb in the test command); without a display the tests say so and stop.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "platform/graceful_close.hpp"
#include "platform/process_table.hpp"
#include "platform/win32_test_child.hpp"
#include "platform/window_focus.hpp"

namespace telvo::platform {
namespace {

using testing::TestChild;

TEST(WindowsWin32Test, FindsFocusesAndClosesAProcessWindow) {
  TestChild child({"window"});
  TELVO_SHOW_WINDOW_OR_SKIP(child);
  const auto pid = static_cast<std::uint32_t>(child.pid());

  auto windows = list_top_level_windows();
  ASSERT_TRUE(windows.has_value());
  auto found = std::find_if(windows->begin(), windows->end(), [&](const WindowRecord& w) {
    return w.process_id == pid && w.visible;
  });
  ASSERT_NE(found, windows->end());
  EXPECT_GT(found->width, 0);
  EXPECT_GT(found->height, 0);
  EXPECT_FALSE(found->minimized);
  EXPECT_FALSE(found->tool_window);

  // Suites beside this one show windows on the same desktop, which can take the focus between
  // the two calls: a few tries.
  bool in_front = false;
  for (int attempt = 0; attempt < 5 && !in_front; ++attempt) {
    ASSERT_EQ(bring_process_window_to_front(pid), FocusOutcome::focused);
    in_front = active_window_process() == pid;
  }
  EXPECT_TRUE(in_front);
  EXPECT_EQ(bring_process_window_to_front(static_cast<std::uint32_t>(::GetCurrentProcessId())),
            FocusOutcome::window_not_found);

  auto asked = close_process_windows(pid);
  ASSERT_TRUE(asked.has_value());
  EXPECT_GE(*asked, 1u);
  EXPECT_EQ(child.finish(), 7);  // its window took the close request
}

TEST(WindowsWin32Test, CloseRequestGoesOnlyToTheSameProcess) {
  const auto table = system_process_table();
  TestChild child({"window"});
  TELVO_SHOW_WINDOW_OR_SKIP(child);
  auto identity = table->read_process_identity(static_cast<std::uint32_t>(child.pid()));
  ASSERT_TRUE(identity.has_value());

  ProcessIdentity later = *identity;
  later.creation_time += 1;  // the id now names a process started later
  auto refused = request_process_termination(*table, later);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "process identity changed");

  ASSERT_TRUE(request_process_termination(*table, *identity).has_value());
  EXPECT_EQ(child.finish(), 7);
}

TEST(WindowsWin32Test, AProcessWithoutWindowsOrThatIgnoresTheRequestKeepsRunning) {
  const auto table = system_process_table();
  TestChild sleeper({"sleep", "600000"});
  ASSERT_TRUE(sleeper.started()) << sleeper.start_error();
  auto identity = table->read_process_identity(static_cast<std::uint32_t>(sleeper.pid()));
  ASSERT_TRUE(identity.has_value());
  auto refused = request_process_termination(*table, *identity);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "no closeable window");
  testing::shared_job()->kill_all();
  EXPECT_EQ(sleeper.finish(), 1);

  TestChild stubborn({"stubborn-window"});
  TELVO_SHOW_WINDOW_OR_SKIP(stubborn);
  auto stubborn_identity = table->read_process_identity(static_cast<std::uint32_t>(stubborn.pid()));
  ASSERT_TRUE(stubborn_identity.has_value());
  EXPECT_TRUE(request_process_termination(*table, *stubborn_identity).has_value());
  EXPECT_FALSE(testing::ends_within(static_cast<DWORD>(stubborn.pid()), 0));  // asked, never ended by force
  EXPECT_EQ(stubborn.finish(), 0);
}

}  // namespace
}  // namespace telvo::platform
