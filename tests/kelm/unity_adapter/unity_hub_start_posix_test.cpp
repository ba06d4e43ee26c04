// The Linux Hub: its licensing client also runs under its native name, it has no application
// packages to start, and a Hub it launches runs in the kill-on-close job (ending with this process).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kelm/unity_adapter/hub_process_table.hpp"
#include "kelm/unity_adapter/unity_hub_start.hpp"
#include "platform/kill_on_close_job.hpp"
#include "support/job_process_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::kelm {
namespace {

TEST(UnityHubStartPosixTest, NativeClientCountsAndPackagesDoNotStart) {
  EXPECT_TRUE(hub_client_counts_as("unity.licensing.client"));
  EXPECT_TRUE(hub_client_counts_as("Unity.Licensing.Client.exe"));
  EXPECT_FALSE(launch_unity_hub(UnityHubLocation{UnityHubLocation::Kind::Package, "Unity.Hub_abc!App"},
                                testing::shared_job())
                   .has_value());
}

TEST(UnityHubStartPosixTest, ALaunchedHubEndsWithTheJob) {
  testing::TempDir dir;
  auto created = platform::KillOnCloseJob::create();
  ASSERT_TRUE(created.has_value()) << created.error().message;
  const std::shared_ptr<platform::KillOnCloseJob> job = *created;
  // A Hub that says who it is and stays.
  const std::filesystem::path pid_file = dir.path() / "pid";
  const std::filesystem::path hub = dir.path() / "unityhub";
  std::ofstream(hub) << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".tmp'\nmv '" << pid_file.string()
                     << ".tmp' '" << pid_file.string() << "'\nexec sleep 600\n";
  std::filesystem::permissions(hub, std::filesystem::perms::owner_all);
  ASSERT_TRUE(launch_unity_hub(UnityHubLocation{UnityHubLocation::Kind::Exe, hub.string()}, job).has_value());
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
}

}  // namespace
}  // namespace telvo::kelm
