// Unity Hub before the editor: the system adapter finds the Hub with the environment detection
// (here the user's local application folder) and has it running before each editor it starts,
// the batch runs of a preparation and an assembly and the interactive editor of the open job.
// The fake Hub program records its starts and starts the fake licensing client beside it, by
// which the running Hub is seen. A Hub found nowhere, or one that cannot be started, stops
// nothing: the operations go on without it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kelm/unity_adapter/open_job.hpp"
#include "kelm/unity_adapter/unity_hub_start.hpp"
#include "platform/path_mapper.hpp"
#include "platform/process_table.hpp"
#include "support/test_os.hpp"
#include "unity_bridge/bridge_runner.hpp"
// The fixture brings the task runtime; keep it after the product headers.
#include "kelm/unity_adapter/engine_fake_editor_fixture.hpp"

namespace telvo::kelm {
namespace hub_start_fake_editor_test {

using namespace engine_e2e;

enum class Hub { program, none, not_a_program };

struct HubCase {
  const char* name;
  Hub hub;
  std::size_t starts;  // of the Hub program, over the three operations
  bool running;        // the Hub's client, as each editor starts
};

void PrintTo(const HubCase& c, std::ostream* out) { *out << c.name; }

bool hub_client_running() { return is_hub_client_running(*platform::system_process_table()); }

class HubBeforeEditor : public EngineWithFakeEditor, public ::testing::WithParamInterface<HubCase> {
 protected:
  void SetUp() override {
    EngineWithFakeEditor::SetUp();
    if (hub_client_running()) GTEST_SKIP() << "a Unity Hub licensing client already runs on this machine";
    if (GetParam().hub == Hub::program) testing::install_fake_unity_hub(hub_program());
    if (GetParam().hub == Hub::not_a_program) write(hub_program(), "not a program");
  }
  void TearDown() override {
    // The Hub and its client end with this program's job; they are ended here so that the next
    // case starts without a running Hub.
    std::vector<std::uint64_t> pids;
    std::ifstream starts(hub_folder() / "hub-starts");
    for (std::uint64_t pid = 0; starts >> pid;) {
      if (::telvo::testing::kill_process_of(pid, hub_program())) pids.push_back(pid);
    }
    std::ifstream client(hub_folder() / "client.pid");
    if (std::uint64_t pid = 0; client >> pid) {
      const fs::path program = hub_program().parent_path() / ::telvo::testing::program_file_name("unity.licensing.client");
      if (::telvo::testing::kill_process_of(pid, program)) pids.push_back(pid);
    }
    for (std::uint64_t pid : pids) {
      for (int i = 0; i < 1000 && telvo::testing::process_running(static_cast<std::uint32_t>(pid)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    EngineWithFakeEditor::TearDown();
  }
  void adjust_startup(KelmAdapterStartup& startup) override {
    startup.job = ::telvo::testing::shared_job();
    orchestrator::EnvironmentProbeInputs detection;
    detection.env = platform::fixed_environment({{"LOCALAPPDATA", platform::path_text(dir.path() / "local")}});
    startup.hub_detection = detection;
  }
  // The system's editor starts, each noting whether the Hub's client ran at that moment.
  void adjust_config(KelmAdapterConfig& config) override {
    config.make_bridge_runner = [this, processes = config.process_runner](const fs::path& editor) {
      running_at_editor_starts_.push_back(hub_client_running());
      auto runner = unity_bridge::new_unity_bridge_runner(editor, processes);
      runner->kelm_production = true;
      return std::shared_ptr<unity_bridge::BridgeRunner>(runner);
    };
    config.launch_editor = [this](const fs::path& editor, const fs::path& project) {
      running_at_editor_starts_.push_back(hub_client_running());
      return start_interactive_editor(editor, project);
    };
  }

  fs::path hub_folder() const { return dir.path() / "local" / "Programs" / "Unity Hub"; }
  fs::path hub_program() const { return hub_folder() / "Unity Hub.exe"; }
  std::size_t hub_starts() const {
    std::ifstream starts(hub_folder() / "hub-starts");
    std::size_t lines = 0;
    for (std::string line; std::getline(starts, line);) ++lines;
    return lines;
  }

  std::vector<bool> running_at_editor_starts_;
};

TEST_P(HubBeforeEditor, EachEditorStartsAfterTheHubWasAskedFor) {
  const HubCase& c = GetParam();
  prepare();
  assemble(dress_selection());
  auto opened = o::open_run_in_unity(*service, kLine, task());
  ASSERT_TRUE(opened.has_value()) << o::test::outcome_text(opened);
  // The preparation's batch run, the assembly's and the open job's interactive editor; a Hub
  // that runs already is not started again.
  EXPECT_EQ(running_at_editor_starts_, std::vector<bool>(3, c.running));
  EXPECT_EQ(hub_starts(), c.starts);
}

INSTANTIATE_TEST_SUITE_P(Hubs, HubBeforeEditor,
                         ::testing::Values(HubCase{"program", Hub::program, 1, true},
                                           HubCase{"none", Hub::none, 0, false},
                                           HubCase{"not_a_program", Hub::not_a_program, 0, false}),
                         [](const ::testing::TestParamInfo<HubCase>& info) { return std::string(info.param.name); });

}  // namespace hub_start_fake_editor_test
}  // namespace telvo::kelm
