// The play programs as Windows installs and runs them. The real-process cases run a copy of the
// platform tests' child program named "VRChat.exe" that shows a window (Wine draws it on the X
// display of DISPLAY, Xvfb in the test command); without a display they say so and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/fs.hpp"
#include "core/json_value.hpp"
#include "core/utf16.hpp"
#include "platform/detached_process.hpp"
#include "platform/win32_test_child.hpp"
#include "project_manager/play/game_window.hpp"
#include "project_manager/play/play_session_control.hpp"
#include "project_manager/play/system_play_route_control.hpp"
#include "support/built_programs.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::project_manager {
namespace {

using orchestrator::DetectionPresence;
using orchestrator::EnvironmentCheckItemV1;

EnvironmentCheckItemV1 record(std::string id, DetectionPresence presence, std::string key, const std::filesystem::path& at) {
  json::Object facts;
  facts.insert(key, json::Value(core::path_utf8_lossy(at)));
  EnvironmentCheckItemV1 item;
  item.check_id = std::move(id);
  item.presence = presence;
  item.facts = json::Value(std::move(facts));
  return item;
}

void plant(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "MZ";
}

TEST(SystemPlayRouteControlWin32, FactsNameTheWindowsPrograms) {
  ::telvo::testing::TempDir dir;
  const std::filesystem::path steam = dir / "Steam";
  const std::filesystem::path vrchat = dir / "VRChat" / "VRChat.exe";
  const std::filesystem::path steamvr = dir / "SteamVR";
  const std::filesystem::path pico = dir / "PICO Connect";
  plant(steam / "steam.exe");
  plant(vrchat);
  plant(steamvr / "bin" / "win64" / "vrmonitor.exe");
  plant(pico / "PICO Connect.exe");
  const std::vector<EnvironmentCheckItemV1> records = {
      record("steam", DetectionPresence::detected, "path", steam),
      record("vrchat", DetectionPresence::detected, "exe", vrchat),
      record("steamvr", DetectionPresence::detected, "root", steamvr),
      record("pico_runtime", DetectionPresence::detected, "root", pico),
  };
  const auto facts = build_play_app_facts(records, PlayRoute::pico_pcvr);
  ASSERT_EQ(facts.size(), 4u);
  EXPECT_EQ(facts[0], (AppFact{steam / "steam.exe", "steam", "verified"}));
  EXPECT_EQ(facts[1], (AppFact{pico / "PICO Connect.exe", "pico_runtime", "verified"}));
  EXPECT_EQ(facts[2], (AppFact{steamvr / "bin" / "win64" / "vrmonitor.exe", "steamvr", "verified"}));
  EXPECT_EQ(facts[2].path->native(), (steamvr / L"bin\\win64\\vrmonitor.exe").native());  // one separator
  EXPECT_EQ(facts[3], (AppFact{vrchat, "vrchat", "verified"}));

  // The Linux layouts are not the Windows programs.
  const std::filesystem::path linux_steam = dir / "linux-steam";
  const std::filesystem::path linux_vr = dir / "linux-vr";
  plant(linux_steam / "ubuntu12_32" / "steam");
  plant(linux_vr / "bin" / "linux64" / "vrmonitor");
  const auto other = build_play_app_facts({record("steam", DetectionPresence::detected, "path", linux_steam),
                                           record("steamvr", DetectionPresence::detected, "root", linux_vr)},
                                          PlayRoute::pico_pcvr);
  EXPECT_EQ(other[0].presence, "unusable");
  EXPECT_EQ(other[2].presence, "unusable");
}

class FakeTable final : public platform::ProcessTable {
 public:
  Result<std::vector<platform::ProcessEntry>, platform::OsError> list_processes() const override { return entries; }
  Result<ProcessIdentity, platform::OsError> read_process_identity(std::uint32_t) const override {
    return unexpected(platform::no_such_process_error());
  }
  std::vector<platform::ProcessEntry> entries;
};

TEST(SystemPlayRouteControlWin32, SearchesTheWindowsImageNamesAndStartsSteamItself) {
  auto table = std::make_shared<FakeTable>();
  std::vector<std::filesystem::path> launched;
  PlayRouteParts parts{table, nullptr,
                       [&](const std::filesystem::path& p, const std::vector<std::string>&) -> Result<void, std::string> {
                         launched.push_back(p);
                         return {};
                       },
                       std::filesystem::path(L"C:\\bin\\steam.exe")};
  SystemPlayRouteControl control(orchestrator::EnvironmentProbe{}, parts);
  const ProcessIdentity steam{"C:\\Steam\\Steam.exe", 1, 10};
  const ProcessIdentity vrchat{"D:\\VRChat\\VRChat.exe", 2, 20};
  const ProcessIdentity monitor{"D:\\SteamVR\\bin\\win64\\vrmonitor.exe", 3, 30};
  const ProcessIdentity pico{"C:\\Program Files\\PICO Connect\\PICO Connect.exe", 4, 40};
  table->entries = {{steam, "Steam.exe"},   {vrchat, "VRChat.exe"},      {monitor, "VRMonitor.exe"},
                    {pico, "PICO Connect.exe"}, {{"C:\\s\\steam", 5, 50}, "steam"}, {{"C:\\v.bak", 6, 60}, "vrchat.exe.bak"}};
  EXPECT_EQ(*control.find_app_process(PlayRoute::desktop_play), (std::vector<ProcessIdentity>{steam, vrchat}));
  EXPECT_EQ(*control.find_app_process(PlayRoute::pico_pcvr), (std::vector<ProcessIdentity>{steam, vrchat, monitor, pico}));

  ASSERT_TRUE(control.start_app(LaunchSpec{L"C:\\Steam\\steam.exe", {"-applaunch", "438100"}}).has_value());
  EXPECT_EQ(launched, (std::vector<std::filesystem::path>{L"C:\\Steam\\steam.exe"}));  // never the PATH program
}

// A copy of the child program named as VRChat, in a folder of its own.
std::filesystem::path vrchat_copy(const ::telvo::testing::TempDir& dir) {
  const std::filesystem::path copy = dir / "VRChat" / "VRChat.exe";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(::telvo::testing::test_child_path(), copy);
  return copy;
}

struct RealDesktop {
  std::shared_ptr<const platform::ProcessTable> table = platform::system_process_table();
  SystemPlayRouteControl control{orchestrator::EnvironmentProbe{},
                                 PlayRouteParts{table, std::make_shared<TerminatingProcessCloser>(table),
                                                play_program_launcher(::telvo::testing::shared_job()),
                                                std::nullopt}};
  SystemGameWindowProbe probe{table};
  ::telvo::testing::FakeClock clock;

  std::optional<ProcessIdentity> vrchat(int pid) {
    auto found = control.find_app_process(PlayRoute::desktop_play);
    if (!found) return std::nullopt;
    for (const ProcessIdentity& p : *found) {
      if (p.process_id == static_cast<std::uint32_t>(pid)) return p;
    }
    return std::nullopt;
  }
};

TEST(SystemPlayRouteControlWin32, TheGameIsFoundObservedAndClosedThroughItsWindow) {
  ::telvo::testing::TempDir dir;
  const std::filesystem::path copy = vrchat_copy(dir);
  ::telvo::testing::TestChild game({"window"}, copy);
  TELVO_SHOW_WINDOW_OR_SKIP(game);
  RealDesktop desktop;

  const std::optional<ProcessIdentity> found = desktop.vrchat(game.pid());
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(same_normalized_path(core::path_from_utf8(found->image_path), copy));

  auto observed = observe_game_window(desktop.probe, desktop.clock);
  ASSERT_TRUE(observed.has_value()) << observed.error();
  ASSERT_EQ(observed->state, GameWindowState::ready);
  EXPECT_TRUE(observed->window->session_id.starts_with(std::to_string(game.pid()) + ":"));
  EXPECT_GT(observed->window->rect_physical.width, 0);
  EXPECT_GT(observed->window->rect_physical.height, 0);

  ProcessIdentity later = *found;
  later.creation_time += 1;  // the id now names a process started later: nothing is asked
  EXPECT_EQ(desktop.control.close_app(later).error(), "close_failed");
  EXPECT_EQ(observe_game_window(desktop.probe, desktop.clock)->state, GameWindowState::ready);

  ASSERT_TRUE(desktop.control.close_app(*found).has_value());
  EXPECT_EQ(game.finish(), 7);  // its window took WM_CLOSE
  EXPECT_FALSE(desktop.vrchat(game.pid()).has_value());
}

TEST(SystemPlayRouteControlWin32, AGameThatIgnoresTheCloseRequestKeepsRunning) {
  ::telvo::testing::TempDir dir;
  const std::filesystem::path copy = vrchat_copy(dir);
  ::telvo::testing::TestChild game({"stubborn-window"}, copy);
  TELVO_SHOW_WINDOW_OR_SKIP(game);
  RealDesktop desktop;

  const std::optional<ProcessIdentity> found = desktop.vrchat(game.pid());
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(desktop.control.close_app(*found).has_value());  // the request was posted
  // Never ended by force: it still runs, the same process, its window still the game's.
  EXPECT_EQ(desktop.vrchat(game.pid()), found);
  EXPECT_EQ(observe_game_window(desktop.probe, desktop.clock)->state, GameWindowState::ready);
  EXPECT_EQ(game.finish(), 0);  // it ends with its input, not by the close request
}

// Set for the provider-like process of the job test: the test's folder.
constexpr const char* kStarterFolder = "TELVO_PLAY_STARTER_FOLDER";

// The provider-like process of the job test, started by it outside any job: it holds a
// kill-on-close job as the provider does, starts the game through the route control, writes the
// game's process id to "started" in the test's folder and waits to be ended.
TEST(SystemPlayRouteControlWin32Starter, DISABLED_StartsTheGameAndWaits) {
  const char* folder = std::getenv(kStarterFolder);
  if (folder == nullptr) GTEST_SKIP() << "started by the job test only";
  auto job = platform::KillOnCloseJob::create();
  ASSERT_TRUE(job.has_value()) << job.error().message;
  auto table = platform::system_process_table();
  SystemPlayRouteControl control{orchestrator::EnvironmentProbe{},
                                 PlayRouteParts{table, nullptr, play_program_launcher(*job), std::nullopt}};
  const std::filesystem::path game = core::path_from_utf8(folder) / "VRChat" / "VRChat.exe";
  ASSERT_TRUE(control.start_app(LaunchSpec{game, {"sleep", "600000"}}).has_value());
  auto found = control.find_app_process(PlayRoute::desktop_play);
  ASSERT_TRUE(found.has_value());
  std::uint32_t pid = 0;
  for (const ProcessIdentity& p : *found) {
    if (same_normalized_path(core::path_from_utf8(p.image_path), game)) pid = p.process_id;
  }
  ASSERT_TRUE(core::write_file_atomic(core::path_from_utf8(folder) / "started", std::to_string(pid)).has_value());
  std::this_thread::sleep_for(std::chrono::minutes(10));
}

// The game starts inside the kill-on-close job of the process that started it (never detached, as
// the tool handoffs are), so it ends when that process ends however it ends.
TEST(SystemPlayRouteControlWin32, TheGameStartsInTheStartersJobAndEndsWithIt) {
  ::telvo::testing::TempDir dir;
  vrchat_copy(dir);
  // The starter runs outside every job, so that a job the game is in can only be the starter's.
  ::telvo::testing::set_env(kStarterFolder, core::path_utf8_lossy(dir.path()));
  auto starter = platform::launch_detached(
      ::telvo::testing::own_program(),
      {"--gtest_also_run_disabled_tests", "--gtest_filter=SystemPlayRouteControlWin32Starter.*"}, {});
  ::telvo::testing::unset_env(kStarterFolder);
  ASSERT_TRUE(starter.has_value()) << starter.error().to_string();
  struct EndStarter {
    std::uint32_t pid;
    std::uint64_t creation_time;
    ~EndStarter() { (void)::telvo::testing::kill_process_created_at(pid, creation_time); }
  } end_starter{*starter, ::telvo::testing::process_creation_time(*starter)};

  const std::filesystem::path started = dir / "started";
  for (int i = 0; i < 6000 && !std::filesystem::exists(started) && telvo::testing::process_running(*starter); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto text = core::read_file(started, 64);
  ASSERT_TRUE(text.has_value()) << "the starter wrote no game";
  const DWORD game_pid = static_cast<DWORD>(std::stoul(*text));
  ASSERT_NE(game_pid, 0u) << "the starter found no game";
  HANDLE game = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, game_pid);
  ASSERT_NE(game, nullptr);
  BOOL in_job = FALSE;
  EXPECT_TRUE(::IsProcessInJob(game, nullptr, &in_job));
  EXPECT_TRUE(in_job);

  EXPECT_TRUE(::telvo::testing::kill_process_created_at(*starter, end_starter.creation_time));  // its job handle closes with it
  const bool ended = ::WaitForSingleObject(game, 30'000) == WAIT_OBJECT_0;
  if (!ended) ::TerminateProcess(game, 1);
  ::CloseHandle(game);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace telvo::project_manager
