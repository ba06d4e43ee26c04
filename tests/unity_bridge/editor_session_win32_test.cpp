// The interactive editor on Windows: an editor is a process of the program "Unity.exe" that holds
// its project's lock file (found through the Restart Manager), and its window is brought to the
// front through the window manager. The fake editor shows its window on the X display of DISPLAY
// under Wine (Xvfb in the test command).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/process_info.hpp"
#include "platform/window_focus.hpp"
#include "support/test_os.hpp"
#include "unity_bridge/editor_session.hpp"
#include "unity_bridge/fake_unity.hpp"

namespace telvo::unity_bridge {
namespace {

// Ends the editor it was given when the test ends, however it ends: the editor runs detached.
struct EndsEditor {
  std::optional<std::uint32_t> pid;
  ~EndsEditor() {
    if (pid) ::telvo::testing::kill_process(*pid);
  }
};

Result<EditorHandshake, EditorHandoffError> open_and_wait(const EditorSession& session, const std::filesystem::path& editor,
                                                          const std::filesystem::path& project, EndsEditor& ends) {
  auto opened = open_project_in_editor(session, editor, project);
  if (!opened) return unexpected(opened.error());
  ends.pid = *opened;
  return wait_for_editor_handshake(session, project, std::chrono::seconds(60));
}

TEST(EditorSessionWin32, AnEditorIsAUnityProgramHoldingTheProject) {
  namespace fs = std::filesystem;
  testing::FakeUnityWorld world;
  world.scenario(R"({"handshakeDelayMs":0})");
  const EditorSession session = new_editor_session_state();
  EndsEditor editor;
  auto announced = open_and_wait(session, world.editor, world.project, editor);
  ASSERT_TRUE(announced.has_value()) << announced.error().to_string();
  ASSERT_EQ(announced->pid, editor.pid);
  EXPECT_TRUE(editor_holds_project_open(*editor.pid, world.project));
  EXPECT_TRUE(check_editor_handshake(session, world.project)->has_value());
  EXPECT_FALSE(editor_holds_project_open(*editor.pid, world.dir / "elsewhere"));

  // The same program under another name holds its project's lock, yet is no editor.
  const fs::path renamed = world.dir / "renamed" / "Editor" / "NotUnity.exe";
  fs::create_directories(renamed.parent_path());
  fs::copy_file(world.editor, renamed);
  const fs::path other = world.dir / "other";
  fs::create_directories(other / "Assets");
  EndsEditor impostor;
  auto claimed = open_and_wait(session, renamed, other, impostor);
  ASSERT_TRUE(claimed.has_value()) << claimed.error().to_string();
  EXPECT_FALSE(editor_holds_project_open(*impostor.pid, other));
  EXPECT_FALSE(check_editor_handshake(session, other)->has_value());
}

TEST(EditorSessionWin32, TheEditorsWindowComesToTheFront) {
  if (const char* display = std::getenv("DISPLAY"); display == nullptr || *display == '\0') {
    GTEST_SKIP() << "Wine cannot show a window here: no X display (DISPLAY)";
  }
  testing::FakeUnityWorld world;
  world.scenario(R"({"handshakeDelayMs":0,"iconic":true})");
  const EditorSession session = new_editor_session_state();
  EndsEditor editor;
  auto announced = open_and_wait(session, world.editor, world.project, editor);
  ASSERT_TRUE(announced.has_value()) << announced.error().to_string();
  ASSERT_TRUE(focus_editor_window(session, *editor.pid).has_value());  // restored from minimised first
  EXPECT_EQ(platform::active_window_process(), editor.pid);
  // This test program shows no window.
  auto windowless = focus_editor_window(session, static_cast<std::uint32_t>(platform::current_process_id()));
  ASSERT_FALSE(windowless.has_value());
  EXPECT_EQ(windowless.error(), FocusError::editor_window_not_found);
}

}  // namespace
}  // namespace telvo::unity_bridge
