#include <gtest/gtest.h>

#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "project_manager/play/game_window.hpp"
#include "support/fake_clock.hpp"

namespace telvo::project_manager {
namespace {

class FakeProbe final : public GameWindowProbe {
 public:
  std::vector<std::uint32_t> pids;
  std::vector<WindowRecord> windows;
  std::optional<std::uint32_t> foreground;
  int window_calls = 0;
  Result<std::vector<std::uint32_t>, std::string> list_desktop_processes() override { return pids; }
  Result<std::vector<WindowRecord>, std::string> list_desktop_windows() override {
    ++window_calls;
    return windows;
  }
  std::optional<std::uint32_t> foreground_process_id() override { return foreground; }
};

WindowRecord window(std::uint64_t handle, std::uint32_t pid, std::int32_t w, std::int32_t h) {
  return WindowRecord{10, 20, w, h, handle, pid, true, false, false};
}

TEST(GameWindow, ChoiceOfWindow) {
  ::telvo::testing::FakeClock clock;
  FakeProbe probe;
  auto observed = [&] { return json::to_compact_string(*json::to_value(*observe_game_window(probe, clock))); };
  EXPECT_EQ(observed(), R"({"schemaVersion":"telvo.game-window-observe/v0.1","capturedAt":"2026-01-01T00:00:00.000Z",)"
                        R"("state":"absent","window":null})");
  EXPECT_EQ(probe.window_calls, 0);

  probe.pids = {5012, 6000};
  WindowRecord hidden = window(1, 5012, 1920, 1080);
  hidden.visible = false;
  WindowRecord tool = window(2, 5012, 1920, 1080);
  tool.tool_window = true;
  probe.windows = {hidden, tool, window(3, 5012, 0, 100), window(4, 77, 3000, 3000)};
  EXPECT_FALSE(observe_game_window(probe, clock)->window.has_value());
  EXPECT_EQ(observe_game_window(probe, clock)->state, GameWindowState::waiting);

  WindowRecord minimised = window(263168, 5012, 1920, 1080);
  minimised.minimized = true;
  minimised.x = -1920;
  probe.windows = {window(9, 5012, 800, 600), minimised, window(300000, 6000, 1920, 1080)};
  probe.foreground = 6000;  // the other VRChat process
  EXPECT_EQ(observed(), R"({"schemaVersion":"telvo.game-window-observe/v0.1","capturedAt":"2026-01-01T00:00:00.000Z",)"
                        R"("state":"ready","window":{"sessionId":"5012:263168","rectPhysical":{"x":-1920,"y":20,)"
                        R"("width":1920,"height":1080},"minimized":true,"foreground":true}})");
  probe.foreground = 77;
  EXPECT_FALSE(observe_game_window(probe, clock)->window->foreground);

  EXPECT_TRUE(is_vrchat_image_name("VRChat.exe"));
  EXPECT_TRUE(is_vrchat_image_name("VRCHAT.EXE"));
  EXPECT_FALSE(is_vrchat_image_name("vrchat.exe.bak"));
  EXPECT_FALSE(is_vrchat_image_name("VRChat"));
}

}  // namespace
}  // namespace telvo::project_manager
