#include "unity_bridge/editor_session.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>
#include <thread>

#include "core/utf16.hpp"
#include "platform/detached_process.hpp"
#include "platform/file_lock.hpp"
#include "platform/kill_on_close_job.hpp"
#include "platform/process_info.hpp"
#include "platform/unity_lockfile.hpp"
#include "platform/window_focus.hpp"
#include "support/built_programs.hpp"
#include "support/fake_clock.hpp"
#include "support/job_process_runner.hpp"
#include "support/test_os.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "unity_bridge/fake_unity.hpp"

namespace telvo::unity_bridge {
namespace {

using testing::write_text;

struct SetPresence : EditorPresence {
  std::set<std::uint32_t> holding;
  bool holds_project_open(std::uint32_t pid, const std::filesystem::path&) override {
    return holding.count(pid) != 0;
  }
};

struct FailingLauncher : EditorLauncher {
  Result<std::uint32_t, core::IoError> launch_editor(const std::filesystem::path&,
                                                    const std::vector<std::string>&) override {
    return unexpected(core::IoError::from_errno(ENOENT));
  }
};

// Where an editor announces itself below the project.
std::filesystem::path handshake_written_at(const std::filesystem::path& project_root) {
  return project_root / ".telvo" / "bridge" / "handshake.json";
}

std::string handshake(const std::string& version, std::uint32_t pid) {
  return R"({"schemaVersion":")" + version + R"(","pid":)" + std::to_string(pid) +
         R"(,"editorVersion":"2022.3.22f1","occurredAt":"t"})";
}

TEST(EditorSession, WaitOnAVirtualClock) {
  telvo::testing::TempDir dir;
  auto clock = std::make_shared<telvo::testing::FakeClock>();
  auto presence = std::make_shared<SetPresence>();
  presence->holding = {77};
  EditorSession session{nullptr, clock, presence, nullptr};
  const auto file = handshake_written_at(dir.path());

  // Nothing arrives: reads at 0, 0.5, 1, 1.5 and 2 seconds.
  auto waited = wait_for_editor_handshake(session, dir.path(), std::chrono::seconds(2));
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(clock->sleeps(), 4);
  EXPECT_EQ(waited.error().to_string(),
            "editor handshake did not arrive within 2s; process state is unknown and never guessed");

  // A wrong version, then a pid that does not hold the project, then the editor's handshake.
  clock->reset_sleeps();
  write_text(file, handshake("1.1", 77));
  clock->set_on_sleep([&](int n) {
    if (n == 1) write_text(file, handshake("1.0", 78));
    if (n == 2) write_text(file, R"({"schemaVersion":"1.0","pid":)");
    if (n == 3) write_text(file, handshake("1.0", 77));
  });
  waited = wait_for_editor_handshake(session, dir.path(), std::chrono::seconds(900));
  ASSERT_TRUE(waited.has_value()) << waited.error().to_string();
  EXPECT_EQ(waited->pid, 77u);
  EXPECT_EQ(clock->sleeps(), 3);

  // A clock that jumps 10 s backwards counts as no time elapsed until it is past the start
  // again: 1 sleep, then 21 more to climb from 9.5 s before the start to 1 s after it.
  std::filesystem::remove(file);
  clock->reset_sleeps();
  clock->set_on_sleep([&](int n) {
    if (n == 1) clock->set(clock->now() - std::chrono::seconds(10));
  });
  waited = wait_for_editor_handshake(session, dir.path(), std::chrono::milliseconds(1000));
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(clock->sleeps(), 22);
  // A zero limit makes exactly one read.
  clock->reset_sleeps();
  clock->set_on_sleep(nullptr);
  EXPECT_FALSE(wait_for_editor_handshake(session, dir.path(), std::chrono::seconds(0)).has_value());
  EXPECT_EQ(clock->sleeps(), 0);
}

TEST(EditorSession, TheHandshakeFileIsFixedBelowTheProject) {
  telvo::testing::TempDir dir;
  EXPECT_EQ(*unity_bridge::handshake_file_path(dir.path()), handshake_written_at(dir.path()));
}

TEST(EditorSession, UnreadableHandshakeEndsTheWaitAtOnce) {
  telvo::testing::TempDir dir;
  auto clock = std::make_shared<telvo::testing::FakeClock>();
  EditorSession session{nullptr, clock, std::make_shared<SetPresence>(), nullptr};
  write_text(handshake_written_at(dir.path()), std::string(1024 * 1024 + 1, ' '));
  auto waited = wait_for_editor_handshake(session, dir.path(), std::chrono::seconds(900));
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind, EditorHandoffErrorKind::io);
  EXPECT_EQ(waited.error().to_string().rfind("handoff io error: ", 0), 0u);
  EXPECT_EQ(clock->sleeps(), 0);
}

// Only a handshake naming an editor that holds the project's lock is trusted; every planted one
// reads as no announcement, so the handoff starts the editor as if there were none.
TEST(EditorSession, TrustsOnlyAnEditorHoldingTheProject) {
  TELVO_SKIP_WITHOUT_FILE_HOLDERS();
  namespace fs = std::filesystem;
  testing::FakeUnityWorld world;
  world.scenario(R"({"handshakeDelayMs":0})");
  const EditorSession session = new_editor_session_state();
  auto editor = open_project_in_editor(session, world.editor, world.project);
  ASSERT_TRUE(editor.has_value()) << editor.error().to_string();
  auto announced = wait_for_editor_handshake(session, world.project, std::chrono::seconds(60));
  ASSERT_TRUE(announced.has_value()) << announced.error().to_string();
  ASSERT_EQ(announced->pid, *editor);
  const std::string genuine = testing::read_text(handshake_written_at(world.project));

  // A live process that is no editor: the fake's grandchild, which only sleeps, under another name.
  platform::SpawnRequest sleeper;
  sleeper.program = world.dir.path() / ::telvo::testing::program_file_name("sleeper");
  fs::copy_file(world.editor, sleeper.program);
  sleeper.arguments = {"--fake-grandchild", core::path_utf8_lossy(world.dir.path() / "sleeper.pid")};
  auto sleeping = ::telvo::testing::shared_job()->spawn(sleeper);
  ASSERT_TRUE(sleeping.has_value());
  const auto sleep_pid = static_cast<std::uint32_t>(*sleeping);
  // Another project whose lock this test process holds itself.
  const fs::path other = world.dir.path() / "other";
  fs::create_directories(other / "Temp");
  auto own_lock = platform::ExclusiveFileLock::acquire(platform::unity_lockfile_of(other));
  ASSERT_TRUE(own_lock.has_value());
  const fs::path outside = world.dir.path() / "outside";
  write_text(outside / "handshake.json", genuine);

  struct Row {
    std::string name;
    fs::path project;
    std::function<void(const fs::path& bridge)> plant;
    bool trusted;
  };
  const auto file = [](std::string text) {
    return [text](const fs::path& bridge) { write_text(bridge / "handshake.json", text); };
  };
  const auto self = static_cast<std::uint32_t>(platform::current_process_id());
  std::vector<Row> rows = {
      {"a sleep process", world.project, file(handshake("1.0", sleep_pid)), false},
      {"process 1", world.project, file(handshake("1.0", 1)), false},
      {"this process, holding the project's lock", other, file(handshake("1.0", self)), false},
      {"the editor of another project", other, file(genuine), false},
      {"a folder", world.project, [](const fs::path& bridge) { fs::create_directory(bridge / "handshake.json"); }, false},
      {"the editor holding the project", world.project, file(genuine), true},
  };
  // Links and special files, where this system makes them.
  telvo::testing::CasesNotRun not_run;
  if (not_run.can_run("the links to a handshake and a bridge folder outside", telvo::testing::Plant::link)) {
    rows.push_back({"a link to the editor's handshake outside the project", world.project,
                    [&](const fs::path& bridge) {
                      fs::create_symlink(outside / "handshake.json", bridge / "handshake.json");
                    },
                    false});
    rows.push_back({"a linked bridge folder", world.project,
                    [&](const fs::path& bridge) {
                      fs::remove(bridge);
                      fs::create_directory_symlink(outside, bridge);
                    },
                    false});
  }
  for (telvo::testing::SpecialFile kind : not_run.special_files()) {
    rows.push_back({"a " + telvo::testing::special_file_name(kind), world.project,
                    [kind](const fs::path& bridge) { telvo::testing::make_special_file(bridge / "handshake.json", kind); },
                    false});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path bridge = row.project / ".telvo" / "bridge";
    fs::remove_all(bridge);
    fs::create_directories(bridge);
    row.plant(bridge);
    auto found = check_editor_handshake(session, row.project);
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    EXPECT_EQ(found->has_value(), row.trusted);
    if (row.trusted && found->has_value()) {
      EXPECT_EQ((*found)->pid, *editor);
    }
  }
  EXPECT_TRUE(::telvo::testing::kill_fake_editor(world.project));
  ::telvo::testing::kill_process(sleep_pid);
  (void)::telvo::testing::shared_job()->wait(static_cast<int>(sleep_pid));
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST(EditorSession, LaunchFailureNamesTheEditor) {
  EditorSession session{std::make_shared<FailingLauncher>(), nullptr, nullptr, nullptr};
  auto opened = open_project_in_editor(session, "/no/such/Unity", "/p");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().to_string(),
            "editor launch failed for /no/such/Unity: " + core::IoError::from_errno(ENOENT).to_string());
  auto real = open_project_in_editor(new_editor_session_state(), "/no/such/Unity", "/p");
  ASSERT_FALSE(real.has_value());
  EXPECT_EQ(real.error().kind, EditorHandoffErrorKind::launch_failed);
}

TEST(EditorSession, DurationText) {
  using namespace std::chrono;
  struct Case {
    nanoseconds d;
    const char* text;
  };
  const Case cases[] = {{seconds(900), "900s"},      {milliseconds(1500), "1.5s"}, {milliseconds(250), "250ms"},
                        {microseconds(3), "3\xC2\xB5s"}, {nanoseconds(7), "7ns"},     {nanoseconds(1'000'000'001), "1.000000001s"}};
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.d), c.text);
}

}  // namespace
}  // namespace telvo::unity_bridge
