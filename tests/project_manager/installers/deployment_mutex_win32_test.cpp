// The deployment mutex as the Windows named mutex "Local\TELVO.EnvironmentDeployment.v01", held
// by another process of the logon (the platform tests' child program).
#include "project_manager/installers/deployment_mutex.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32_test_child.hpp"

namespace telvo::project_manager {
namespace {

using testing::TestChild;

TEST(DeploymentMutexWin32, AnotherProcessHoldingTheNamedMutexMakesTheStepBusy) {
  TestChild holder({"mutex", std::string(kDeploymentMutexName)});
  ASSERT_TRUE(holder.started()) << holder.start_error();
  ASSERT_EQ(holder.read_line(), "held");
  auto busy = take_deployment_mutex();
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), "telvo.deployment.busy");
  EXPECT_EQ(holder.finish(), 0);  // releases it
  EXPECT_TRUE(take_deployment_mutex().has_value());
}

TEST(DeploymentMutexWin32, AHolderThatEndedWithoutReleasingLeavesItFreeByTheSecondStep) {
  // Windows reports the mutex abandoned to the next step (busy); Wine releases it outright.
  TestChild holder({"mutex-abandon", std::string(kDeploymentMutexName)});
  ASSERT_TRUE(holder.started()) << holder.start_error();
  ASSERT_EQ(holder.read_line(), "held");
  EXPECT_EQ(holder.finish(), 0);
  auto first = take_deployment_mutex();
  if (!first.has_value()) {
    EXPECT_EQ(first.error(), "telvo.deployment.busy");
    EXPECT_TRUE(take_deployment_mutex().has_value());
  }
}

TEST(DeploymentMutexWin32, AnObjectOfAnotherKindUnderTheNameLeavesItUnavailable) {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, L"Local\\TELVO.EnvironmentDeployment.v01");
  ASSERT_NE(event, nullptr);
  auto unavailable = take_deployment_mutex();
  ::CloseHandle(event);
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(unavailable.error(), "telvo.deployment.lock_unavailable");
}

}  // namespace
}  // namespace telvo::project_manager
