// The interactive editor on Windows: an editor is a process of the program "Unity.exe" that holds
// its project's lock file (found through the Restart Manager), and its window is brought to the
// front through the window manager. The fake editor shows its window on the X display of DISPLAY
// under Wine (Xvfb in the test command).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/process_info.hpp"
#include "platform/unity_lockfile.hpp"
#include "platform/window_focus.hpp"
#include "support/built_programs.hpp"
#include "support/system_limits.hpp"
#include "support/test_os.hpp"
#include "unity_bridge/editor_session.hpp"
#include "unity_bridge/fake_unity.hpp"

namespace telvo::unity_bridge {
namespace {

namespace fs = std::filesystem;

// Where an editor announces itself below the project.
fs::path handshake_below(const fs::path& project_root) { return project_root / ".telvo" / "bridge" / "handshake.json"; }

// The editor started on the project, ended when the test ends however it ends: it runs detached.
struct StartedEditor {
  StartedEditor(const EditorSession& session, const fs::path& editor, const fs::path& project) {
    auto opened = open_project_in_editor(session, editor, project);
    if (opened) {
      pid = *opened;
      creation_time = ::telvo::testing::process_creation_time(*opened);
    }
  }
  ~StartedEditor() {
    if (pid) (void)::telvo::testing::kill_process_created_at(*pid, creation_time);
  }
  std::optional<std::uint32_t> pid;
  std::uint64_t creation_time = 0;
};

// Polls `ready` every 50 ms, at most 1200 times (a bound on waiting, not a claim about speed).
template <typename Ready>
bool comes_about(Ready ready) {
  for (int i = 0; i < 1200; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(EditorSessionWin32, AnEditorIsAUnityProgramHoldingTheProject) {
  TELVO_SKIP_WITHOUT_FILE_HOLDERS();
  testing::FakeUnityWorld world;
  world.scenario(R"({"handshakeDelayMs":0})");
  const EditorSession session = new_editor_session_state();
  StartedEditor editor(session, world.editor, world.project);
  ASSERT_TRUE(editor.pid.has_value());
  auto announced = wait_for_editor_handshake(session, world.project, std::chrono::seconds(60));
  ASSERT_TRUE(announced.has_value()) << announced.error().to_string();
  EXPECT_EQ(announced->pid, *editor.pid);
  EXPECT_TRUE(editor_holds_project_open(*editor.pid, world.project));
  EXPECT_FALSE(editor_holds_project_open(*editor.pid, world.dir / "elsewhere"));
}

// The same program under another name holds its project's lock and announces itself, yet is no
// editor: its handshake is not trusted.
TEST(EditorSessionWin32, AProgramOfAnotherNameIsNoEditor) {
  testing::FakeUnityWorld world;
  world.scenario(R"({"handshakeDelayMs":0})");
  const fs::path renamed = world.dir / "renamed" / "Editor" / "NotUnity.exe";
  fs::create_directories(renamed.parent_path());
  fs::copy_file(world.editor, renamed);
  const EditorSession session = new_editor_session_state();
  StartedEditor impostor(session, renamed, world.project);
  ASSERT_TRUE(impostor.pid.has_value());
  ASSERT_TRUE(comes_about([&] { return fs::exists(handshake_below(world.project)); }));
  EXPECT_EQ(platform::probe_unity_lockfile(platform::unity_lockfile_of(world.project)), platform::UnityLockState::Held);
  EXPECT_FALSE(editor_holds_project_open(*impostor.pid, world.project));
  auto found = check_editor_handshake(session, world.project);
  ASSERT_TRUE(found.has_value()) << found.error().to_string();
  EXPECT_FALSE(found->has_value());
}

TEST(EditorSessionWin32, TheEditorsWindowComesToTheFront) {
  if (const char* display = std::getenv("DISPLAY"); display == nullptr || *display == '\0') {
    GTEST_SKIP() << "Wine cannot show a window here: no X display (DISPLAY)";
  }
  testing::FakeUnityWorld world;
  world.scenario(R"({"handshakeDelayMs":0,"iconic":true})");
  const EditorSession session = new_editor_session_state();
  StartedEditor editor(session, world.editor, world.project);
  ASSERT_TRUE(editor.pid.has_value());
  ASSERT_TRUE(comes_about([&] {
    auto windows = platform::list_top_level_windows();
    return windows && std::any_of(windows->begin(), windows->end(), [&](const platform::WindowRecord& w) {
             return w.process_id == *editor.pid && w.visible;
           });
  }));
  // Restored from minimised first. Suites beside this one show windows on the same desktop, which
  // can take the focus between the two calls: a few tries.
  bool in_front = false;
  for (int attempt = 0; attempt < 5 && !in_front; ++attempt) {
    ASSERT_TRUE(focus_editor_window(session, *editor.pid).has_value());
    in_front = platform::active_window_process() == editor.pid;
  }
  EXPECT_TRUE(in_front);
  // This test program shows no window.
  auto windowless = focus_editor_window(session, static_cast<std::uint32_t>(platform::current_process_id()));
  ASSERT_FALSE(windowless.has_value());
  EXPECT_EQ(windowless.error(), FocusError::editor_window_not_found);
}

}  // namespace
}  // namespace telvo::unity_bridge
