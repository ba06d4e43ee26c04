#include "project_manager/installers/deployment_mutex.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

TEST(DeploymentMutex, BusyWhileHeldFreeAfterUnavailableWithoutFolder) {
  testing::TempDir dir;
  {
    auto first = take_deployment_mutex(dir.path());
    ASSERT_TRUE(first.has_value()) << first.error();
    auto second = take_deployment_mutex(dir.path());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "telvo.deployment.busy");
  }
  EXPECT_TRUE(take_deployment_mutex(dir.path()).has_value());
  auto unavailable = take_deployment_mutex(dir / "no" / "such");
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(unavailable.error(), "telvo.deployment.lock_unavailable");
}

}  // namespace
}  // namespace telvo::project_manager
