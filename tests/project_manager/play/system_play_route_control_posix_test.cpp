#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/json_value.hpp"
#include "platform/detached_process.hpp"
#include "platform/kill_on_close_job.hpp"
#include "project_manager/play/system_play_route_control.hpp"
#include "support/job_process_runner.hpp"
#include "support/test_os.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace telvo::project_manager {
namespace {

using orchestrator::DetectionPresence;
using orchestrator::EnvironmentCheckItemV1;

EnvironmentCheckItemV1 check_item(std::string id, DetectionPresence presence,
                                  std::vector<std::pair<std::string, json::Value>> facts) {
  json::Object object;
  for (auto& f : facts) object.insert(f.first, std::move(f.second));
  EnvironmentCheckItemV1 item;
  item.check_id = std::move(id);
  item.presence = presence;
  item.facts = json::Value(std::move(object));
  return item;
}

TEST(PlayAppFacts, LocationsAndPresence) {
  telvo::testing::TempDir dir;
  const auto plant = [](const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "program";
  };
  plant(dir / "s" / "ubuntu12_32" / "steam");
  plant(dir / "games" / "VRChat.exe");
  // A link to the program is followed, as the executable presence facts follow it.
  std::filesystem::create_directories(dir / "g");
  std::filesystem::create_symlink(dir / "games" / "VRChat.exe", dir / "g" / "VRChat.exe");
  const std::string vrchat = (dir / "g" / "VRChat.exe").string();
  const std::vector<EnvironmentCheckItemV1> records = {
      check_item("steam", DetectionPresence::detected,
                 {{"path", json::Value((dir / "s").string())}, {"root", json::Value("/other")}}),
      check_item("vrchat", DetectionPresence::detected, {{"exe", json::Value(vrchat)}}),
      check_item("steamvr", DetectionPresence::detected, {{"root", json::Value((dir / "vr").string())}}),
  };
  const auto pico = build_play_app_facts(records, PlayRoute::pico_pcvr);
  ASSERT_EQ(pico.size(), 4u);
  EXPECT_EQ(pico[0], (AppFact{dir / "s" / "ubuntu12_32" / "steam", "steam", "verified"}));
  EXPECT_EQ(pico[1], (AppFact{std::nullopt, "pico_runtime", "unknown"}));  // no record
  // Neither program form there: the path is kept, as the Windows program.
  EXPECT_EQ(pico[2], (AppFact{dir / "vr" / "bin" / "win64" / "vrmonitor.exe", "steamvr", "unusable"}));
  EXPECT_EQ(pico[3], (AppFact{vrchat, "vrchat", "verified"}));

  const std::vector<EnvironmentCheckItemV1> odd = {
      check_item("steam", DetectionPresence::not_detected, {}),
      check_item("vrchat", DetectionPresence::detected, {{"exe", json::Value(3.0)}, {"path", json::Value(vrchat)}}),
  };
  const auto desktop = build_play_app_facts(odd, PlayRoute::desktop_play);
  EXPECT_EQ(desktop[0], (AppFact{std::nullopt, "steam", "missing"}));
  EXPECT_EQ(desktop[1], (AppFact{std::nullopt, "vrchat", "unusable"}));  // "exe" is not a text: no location
}

class FakeTable final : public platform::ProcessTable {
 public:
  Result<std::vector<platform::ProcessEntry>, platform::OsError> list_processes() const override {
    if (fails) return unexpected(platform::OsError::from_code(EIO));
    return entries;
  }
  Result<ProcessIdentity, platform::OsError> read_process_identity(std::uint32_t) const override {
    return unexpected(platform::OsError::from_code(ESRCH));
  }
  std::vector<platform::ProcessEntry> entries;
  bool fails = false;
};

class RecordingCloser final : public orchestrator::ProcessCloser {
 public:
  Result<void, std::string> close_process_window(const ProcessIdentity& p) override {
    asked.push_back(p);
    if (fail) return unexpected(std::string("no closeable window"));
    return {};
  }
  std::vector<ProcessIdentity> asked;
  bool fail = false;
};

// Only a regular file counts: a folder, a link to a file and nothing at all do not.
TEST(PlayAppFacts, ExecutableExistsIsARegularFileNotFollowed) {
  telvo::testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "steam.exe";
  std::ofstream(file) << "x";
  std::filesystem::create_directory(dir.path() / "folder.exe");
  std::filesystem::create_symlink(file, dir.path() / "link.exe");
  EXPECT_TRUE(play_app_executable_exists(file));
  EXPECT_FALSE(play_app_executable_exists(dir.path() / "folder.exe"));
  EXPECT_FALSE(play_app_executable_exists(dir.path() / "link.exe"));
  EXPECT_FALSE(play_app_executable_exists(dir.path() / "missing.exe"));
}

TEST(SystemPlayRouteControl, SearchStartAndClose) {
  auto table = std::make_shared<FakeTable>();
  auto closer = std::make_shared<RecordingCloser>();
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> launches;
  bool launch_fails = false;
  PlayRouteParts parts{table, closer,
                       [&](const std::filesystem::path& p, const std::vector<std::string>& a) -> Result<void, std::string> {
                         launches.emplace_back(p, a);
                         if (launch_fails) return unexpected(std::string("spawn failed"));
                         return {};
                       },
                       std::filesystem::path("/usr/bin/steam")};
  SystemPlayRouteControl control(orchestrator::EnvironmentProbe{}, parts);

  const ProcessIdentity vrchat{"C:\\VRChat\\VRChat.exe", 5, 30};
  const ProcessIdentity monitor{"/vr/bin/linux64/vrmonitor", 6, 40};
  const ProcessIdentity steam{"/s/ubuntu12_32/steam", 4, 20};
  table->entries = {{steam, "steam"}, {vrchat, "VRChat.exe"}, {monitor, "vrmonitor"}, {{"/bin/sh", 1, 50}, "sh"}};
  EXPECT_EQ(*control.find_app_process(PlayRoute::desktop_play), (std::vector<ProcessIdentity>{steam, vrchat}));
  EXPECT_EQ(*control.find_app_process(PlayRoute::pico_pcvr), (std::vector<ProcessIdentity>{steam, vrchat, monitor}));
  table->fails = true;
  EXPECT_EQ(control.find_app_process(PlayRoute::desktop_play).error(), "unavailable");

  ASSERT_TRUE(control.start_app(LaunchSpec{"/s/ubuntu12_32/steam", {"-applaunch", "438100"}}).has_value());
  ASSERT_TRUE(control.start_app(LaunchSpec{"/pico/PICO Connect.exe", {}}).has_value());
  EXPECT_EQ(launches[0].first, "/usr/bin/steam");  // the client through its launcher, same arguments
  EXPECT_EQ(launches[0].second, (std::vector<std::string>{"-applaunch", "438100"}));
  EXPECT_EQ(launches[1].first, "/pico/PICO Connect.exe");
  launch_fails = true;
  EXPECT_EQ(control.start_app(LaunchSpec{"/x", {}}).error(), "start_failed");

  EXPECT_TRUE(control.close_app(vrchat).has_value());
  closer->fail = true;
  EXPECT_EQ(control.close_app(vrchat).error(), "close_failed");
  EXPECT_EQ(closer->asked.size(), 2u);
}

std::set<std::string> our_environment() {
  std::set<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) out.insert(*e);
  return out;
}

// The variables a shell sets for itself.
bool shell_own(const std::string& entry) {
  for (const char* name : {"PWD=", "OLDPWD=", "SHLVL=", "_="}) {
    if (entry.starts_with(name)) return true;
  }
  return false;
}

TEST(PlayProgramLauncher, ChildKeepsOurEnvironmentAndRunsInItsFolder) {
  ::telvo::testing::TempDir dir;
  ::telvo::testing::set_env("TELVO_PLAY_MARK", "kept");
  ::telvo::testing::set_env("GITHUB_TOKEN", "not-removed-for-play-programs");
  const std::filesystem::path out = dir.path() / "env.txt";
  const std::string script = "env > '" + out.string() + ".tmp'; pwd > '" + out.string() + ".pwd'; mv '" +
                             out.string() + ".tmp' '" + out.string() + "'";
  ASSERT_TRUE(play_program_launcher(::telvo::testing::shared_job())("/bin/sh", {"-c", script}).has_value());
  while (!std::filesystem::exists(out)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::ifstream in(out);
  std::set<std::string> child;
  for (std::string line; std::getline(in, line);) {
    if (!shell_own(line)) child.insert(line);
  }
  std::set<std::string> ours;
  for (const std::string& e : our_environment()) {
    if (!shell_own(e) && e.find('\n') == std::string::npos) ours.insert(e);
  }
  EXPECT_EQ(child, ours);
  std::ifstream pwd(out.string() + ".pwd");
  std::string folder;
  std::getline(pwd, folder);
  EXPECT_EQ(std::filesystem::canonical(folder), std::filesystem::canonical("/bin"));
  ::telvo::testing::unset_env("TELVO_PLAY_MARK");
  ::telvo::testing::unset_env("GITHUB_TOKEN");
}

// The play programs end with this process: they start in its kill-on-close job (the Linux
// stand-in: a process group that the job ends), never detached as the tool handoffs are.
TEST(PlayProgramLauncher, TheProgramEndsWithTheJob) {
  ::telvo::testing::TempDir dir;
  auto created = platform::KillOnCloseJob::create();
  ASSERT_TRUE(created.has_value()) << created.error().message;
  const std::shared_ptr<platform::KillOnCloseJob> job = *created;
  const std::filesystem::path pid_file = dir.path() / "pid";
  const std::string script = "echo $$ > '" + pid_file.string() + ".tmp'; mv '" + pid_file.string() + ".tmp' '" +
                             pid_file.string() + "'; exec sleep 600";
  ASSERT_TRUE(play_program_launcher(job)("/bin/sh", {"-c", script}).has_value());
  while (!std::filesystem::exists(pid_file)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::uint32_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(telvo::testing::process_running(pid));
  job->kill_all();
  for (int i = 0; i < 3000 && telvo::testing::process_running(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(telvo::testing::process_running(pid));
  EXPECT_EQ(play_program_launcher(nullptr)("/bin/sh", {"-c", "exit 0"}).error(),
            "no kill-on-close job to start in");
}

}  // namespace
}  // namespace telvo::project_manager
