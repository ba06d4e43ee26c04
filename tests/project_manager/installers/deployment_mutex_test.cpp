#include "project_manager/installers/deployment_mutex.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

// A name of this test's own: on Windows the deployment's name is one mutex for the whole logon,
// which the Windows suite's cases take while this one runs beside them.
constexpr std::string_view kTestMutex = "Local\\TELVO.EnvironmentDeployment.mutex-test";

// A second step runs on another thread (a Windows mutex is its holding thread's own): the code
// it would get, or none when it could take the mutex.
std::optional<std::string> taken_elsewhere(const std::filesystem::path& folder) {
  std::optional<std::string> code;
  std::thread([&] {
    auto taken = take_deployment_mutex(folder, kTestMutex);
    if (!taken.has_value()) code = taken.error();
  }).join();
  return code;
}

TEST(DeploymentMutex, BusyWhileHeldFreeAfter) {
  testing::TempDir dir;
  {
    auto first = take_deployment_mutex(dir.path(), kTestMutex);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(taken_elsewhere(dir.path()), "telvo.deployment.busy");
  }
  EXPECT_EQ(taken_elsewhere(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace telvo::project_manager
