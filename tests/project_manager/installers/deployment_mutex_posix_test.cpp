#include "project_manager/installers/deployment_mutex.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

TEST(DeploymentMutexLockFile, UnavailableWithoutItsFolder) {
  testing::TempDir dir;
  auto unavailable = take_deployment_mutex(dir / "no" / "such");
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(unavailable.error(), "telvo.deployment.lock_unavailable");
}

}  // namespace
}  // namespace telvo::project_manager
